// Replies and payloads as the plug-in sends them, for the page tests that use the recording
// stand-in of the bridge.
export const PARAMS = [
    ['Mode', 0, 0, 1, 0, ''], ['Contour', 1, 0, 3, 1, ''], ['Volume', 0, -18, 18, 0, 'dB'],
    ['Limiter', 1, 0, 1, 1, ''], ['Orientation', 0, -180, 180, 0, ''], ['Head Tracker', 0, 0, 1, 0, ''],
].map(([name, value, min, max, def, unit], i) => ({ name, index: i, id: i, value, unit, min, max, default: def, exponent: 1 }));

export const ID = Object.fromEntries(PARAMS.map((p) => [p.name, p.id]));

export function pluginState({ inputs = 6, state, uiState, params = PARAMS } = {}) {
    return {
        isBypassed: false,
        track: { name: 'Track 1', numOutputChannels: 2, numInputChannels: inputs },
        settings: {},
        uiState,
        state,
        params,
        programs: { factory: [], user: [] },
    };
}

// A 5.1 SMPTE layout state as the page sends it, with the given channel states.
export function layout51(states = [1, 1, 1, 1, 1, 1]) {
    return {
        routing: [0, 1, 2, 3, 4, 5], layoutType: 14, orderType: 1,
        gains: [1, 1, 1, 3.1622776601683795, 1, 1], states, types: [1, 2, 3, 4, 13, 14],
        highCutFrequency: [0, 0, 0, 120, 0, 0], siblings: [1, 0, -1, -1, 5, 4],
        coordinates: [30, 0, -30, 0, 0, 0, 0, -15, 110, 0, -110, 0],
    };
}
