// A stand-in for the bridge's front-end module: records every native call and lets a test emit
// events and choose replies. Served in place of /lib/js/juce/index.js by the page server of the
// framework tests only.
const juce = (window.__JUCE__ = window.__JUCE__ || {});
const fake = (window.__fake = window.__fake || {});
fake.calls = [];
fake.log = [];
fake.replies = fake.replies || {};
fake.listeners = new Map();
juce.initialisationData = fake.initialisationData || {
    productName: ['Brellum ZODOROD'], productVersion: ['1.0.2'], productBuildNumber: ['15'],
    vendorName: ['TAVIR by Orvane'], productBuildTimestamp: ['1793290298'],
};
juce.backend = {
    addEventListener(name, callback) {
        fake.log.push(`listen ${name}`);
        if (!fake.listeners.has(name)) fake.listeners.set(name, []);
        fake.listeners.get(name).push(callback);
        return [name, fake.listeners.get(name).length - 1];
    },
    removeEventListener() {},
};
fake.emit = (name, payload) => { for (const cb of fake.listeners.get(name) || []) cb(payload); };

export function getNativeFunction(name) {
    return (...args) => {
        fake.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
        fake.log.push(`call ${name}`);
        const reply = fake.replies[name];
        if (name === 'getPluginState' && fake.holdState) {
            return new Promise((resolve) => { fake.releaseState = () => resolve(typeof reply === 'function' ? reply(...args) : reply); });
        }
        return Promise.resolve(typeof reply === 'function' ? reply(...args) : reply ?? 'true');
    };
}
