// Whether the page runs inside the plug-in's editor (the bridge put its data into the page).
export function isNativeInteropAvailable() {
  return typeof window.__JUCE__ === 'object' && window.__JUCE__ !== null && 'initialisationData' in window.__JUCE__;
}
