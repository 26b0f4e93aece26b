// Page framework: the client side of the page bridge. A product page derives its class from
// Plugin; the framework runs the start-up, binds the host parameters, handles the plug-in's
// events and keeps the page's state and view state in step with the plug-in.
import * as Juce from '/lib/js/juce/index.js';

export { Juce };

export let Debug = false;

export function hasOwnProperty(object, name) {
    return object !== null && object !== undefined && Object.prototype.hasOwnProperty.call(object, name);
}

// Runs at once on the first call, then at most once every `delay` ms. A call that comes too soon
// is not lost: the latest one runs when the wait is over, so a drag's last move always counts.
export function throttle(callback, delay) {
    let last = -Infinity;
    let timer = null;
    let latest = null;
    const run = () => {
        timer = null;
        last = performance.now();
        const { self, args } = latest;
        latest = null;
        callback.apply(self, args);
    };
    return function (...args) {
        latest = { self: this, args };
        if (timer !== null) return;
        const wait = last + delay - performance.now();
        if (wait > 0) timer = setTimeout(run, wait); else run();
    };
}

export function callNativeFunction(name, ...args) {
    if (!name) return Promise.resolve(null);
    let fn;
    try {
        fn = Juce.getNativeFunction(name);
    } catch (e) {
        fn = undefined;
    }
    if (typeof fn !== 'function') {
        console.error(`Couldn't access "${name}"`);
        return Promise.resolve(null);
    }
    return Promise.resolve(fn(...args));
}

export function addJuceEventListener(name, callback) {
    return window.__JUCE__?.backend?.addEventListener(name, callback);
}

export function sendParameterValue({ id, value }) {
    return callNativeFunction('setParamValue', id, value).then((reply) => {
        try { return JSON.parse(reply); } catch (e) { return reply; }
    });
}

function initialisationValue(key) {
    const value = window.__JUCE__?.initialisationData?.[key];
    return Array.isArray(value) ? value[0] : value;
}

export class Range {
    constructor({ min, max } = {}) {
        this.min = min || 0;
        this.max = max || 1;
    }
    get(ratio) { return ratio * (this.max - this.min) + this.min; }
    normalise(value) { return (value - this.min) / (this.max - this.min); }
}

export class Parameter {
    static FromUser = 0;
    static FromPreset = 1;
    static FromHost = 2;

    constructor({ id, name, unit, value, min, max }) {
        this.id = id;
        this.name = name;
        this.unit = unit;
        this.value = value;
        this.range = new Range({ min, max });
        this.changing = false;
        this._fn = (x) => x;
        this._inv = (x) => x;
    }

    // A value that came from the plug-in is never sent back.
    setNormalisedValue({ value, type }) {
        this.value = this.range.get(this._fn(value));
        if (type !== Parameter.FromHost) sendParameterValue({ id: this.id, value: this.value });
    }
    getNormalisedValue() { return this._inv(this.range.normalise(this.value)); }
    setValue(v) { this.value = v; }
}

// Page-wide helpers and handlers.
export class UI {
    constructor(plugin) {
        this.plugin = plugin;
        this._redrawPending = false;
        this._lastDraw = -Infinity;
        // At most one draw per display frame and about 60 per second; a frame that arrives while
        // a draw is pending is drawn by it, so the latest frame is never lost.
        this._requestRedraw = () => {
            if (this._redrawPending) return;
            this._redrawPending = true;
            const wait = Math.max(0, this._lastDraw + 1000 / 60 - performance.now());
            const draw = () => window.requestAnimationFrame(() => {
                this._redrawPending = false;
                this._lastDraw = performance.now();
                this.plugin._draw();
            });
            if (wait > 0) setTimeout(draw, wait); else draw();
        };
        this._throttledResize = throttle(() => this.plugin._resize(), 1000 / 30 / 2);
    }

    redraw(delay) {
        if (delay) setTimeout(() => this._requestRedraw(), delay);
        else this._requestRedraw();
    }

    // Outside text is always set as text, never parsed as markup.
    setFieldText({ id, text }) {
        this.forEach(`.field_${id}`, (el) => { el.textContent = text === undefined || text === null ? '' : String(text); });
    }

    setFrozen(flag) { document.body.classList.toggle('frozen', !!flag); }

    _select({ className, id }) {
        const list = [];
        if (id) { const el = document.getElementById(id); if (el) list.push(el); }
        if (className) document.querySelectorAll(`.${className}`).forEach((el) => list.push(el));
        return list;
    }

    setVisibility({ className, id, visible }) {
        for (const el of this._select({ className, id })) {
            el.classList.toggle('hidden', !visible);
            el.classList.toggle('visible', !!visible);
        }
    }

    setPosition({ className, id, position }) {
        for (const el of this._select({ className, id })) {
            let { x, y } = position;
            const w = el.offsetWidth;
            const h = el.offsetHeight;
            if (x + w >= window.innerWidth) x = window.innerWidth - w;
            if (y + h >= window.innerHeight) y = window.innerHeight - h;
            el.style.left = `${x}px`;
            el.style.top = `${y}px`;
        }
    }

    forEach(selector, callback) { document.querySelectorAll(selector).forEach(callback); }

    removeAllChildren(element) { while (element.firstChild) element.removeChild(element.firstChild); }

    hideContextMenus() { this.forEach('.contextmenu', (el) => { el.classList.add('hidden'); el.classList.remove('visible'); }); }

    showContextMenu(id, event) {
        this.hideContextMenus();
        this.setVisibility({ id, visible: true });
        this.setPosition({ id, position: { x: event.pageX + 2, y: event.pageY - 6 } });
    }

    // Attaches the callbacks table: to the whole document, or only the entries that name this
    // element's id or classes.
    registerCallbacks(element) {
        const table = this.plugin._callbacks();
        const attach = (el, entry) => {
            for (const [event, handler] of Object.entries(entry)) {
                if (event === 'functions') Object.assign(el, handler);
                else el.addEventListener(event, handler);
            }
        };
        for (const [key, entry] of Object.entries(table)) {
            if (element) {
                if ((key.startsWith('#') && element.id === key.slice(1))
                    || (key.startsWith('.') && element.classList.contains(key.slice(1)))) attach(element, entry);
                continue;
            }
            if (key === 'window') attach(window, entry);
            else if (key === 'body') attach(document.body, entry);
            else if (key.startsWith('#')) { const el = document.getElementById(key.slice(1)); if (el) attach(el, entry); }
            else if (key.startsWith('.')) document.querySelectorAll(key).forEach((el) => attach(el, entry));
        }
    }
}

// The drag protocol: a pressed element asks itself for a move handler and captures the pointer.
function onPointerCaptureDown(event) {
    if (event.buttons !== 1 || event.ctrlKey || event.altKey) return;
    const el = event.currentTarget;
    if (typeof el.getEventListener !== 'function') return;
    const handler = el.getEventListener('pointermove', event);
    if (!handler) return;
    el.classList.add('pressed');
    el._ovMove = handler;
    el.addEventListener('pointermove', handler);
    try { el.setPointerCapture(event.pointerId); } catch (e) { /* pointer already gone */ }
}

function onPointerCaptureUp(event) {
    const el = event.currentTarget;
    el.classList.remove('pressed');
    if (el._ovMove) {
        el.removeEventListener('pointermove', el._ovMove);
        el._ovMove = undefined;
        if (typeof el.onDragEnd === 'function') el.onDragEnd(event);
    }
    try { el.releasePointerCapture(event.pointerId); } catch (e) { /* not captured */ }
}

const GOLDEN_RATIO = 1.6180339888;

export class Plugin {
    constructor() {
        this.Param = { names: [] };
        this._paramData = {};
        this.UI = new UI(this);
        this.lastData = undefined;
        this._preventStateChange = false;
        this.started = false;
        this._early = [];
    }

    // Product hooks.
    onLoad() {}
    onParameterSetup(parameter) {}
    onParameterChange({ id, value }) {}
    onStateChange(state) {}
    onUIStateChange(uiState) {}
    onTrackChange(track) {}
    onDraw() {}
    onResize() {}
    getState() { return undefined; }
    getUIState() { return undefined; }

    getParameter(id) { return this._paramData[id]; }
    setStatesLocked(flag) { this._preventStateChange = !!flag; }

    sendState() {
        if (this._preventStateChange) return;
        callNativeFunction('setState', this.getState());
    }

    sendUIState() {
        if (this._preventStateChange) return;
        callNativeFunction('setUIState', this.getUIState());
    }

    onVersionCheck(data) {
        if (!data) return;
        const current = String(initialisationValue('productVersion') ?? '');
        const build = parseInt(initialisationValue('productBuildTimestamp'), 10) || 0;
        const version = data.version;
        if (version === undefined || version === null || String(version) === current) return;
        if (!((parseInt(data.timestamp, 10) || 0) > build)) return;
        this.UI.setFieldText({ id: 'latestProductVersion', text: version });
        document.body.classList.add('outdated');
    }

    // Runs an event handler inside a guard. Events that arrive before the start-up reply has been
    // applied wait for it: applied earlier, a track event would load and send a default layout
    // over the one the plug-in holds.
    _guard(name, fn) {
        return (payload) => {
            const run = () => {
                try { fn(payload); } catch (e) { console.error(`${name}:`, e); }
            };
            if (this.started) { run(); return; }
            // Only the latest meter frame matters; the others are kept in order.
            if (name === 'juce::draw') this._early = this._early.filter((e) => e.name !== name);
            this._early.push({ name, run });
        };
    }

    // Applies state that came from the plug-in without sending it back.
    _applyIncoming(fn) {
        this.setStatesLocked(true);
        try { fn(); } finally { this.setStatesLocked(false); }
    }

    register() {
        for (const key of ['productName', 'productVersion', 'productBuildNumber', 'vendorName']) {
            this.UI.setFieldText({ id: key, text: initialisationValue(key) });
        }
        this.UI.setFieldText({ id: 'year', text: new Date().getFullYear() });

        const reply = callNativeFunction('getPluginState', ...this.Param.names);

        addJuceEventListener('juce::state', this._guard('juce::state', (payload) => {
            this._applyIncoming(() => {
                this.onStateChange(payload?.state);
                this.onUIStateChange(payload?.uiState);
            });
        }));
        addJuceEventListener('juce::track', this._guard('juce::track', (payload) => this.onTrackChange(payload)));
        addJuceEventListener('juce::param', this._guard('juce::param', (payload) => {
            this.onParameterChange({ id: payload?.index, value: payload?.value });
        }));
        addJuceEventListener('juce::draw', this._guard('juce::draw', (payload) => {
            this.lastData = payload;
            this.UI.redraw();
        }));
        addJuceEventListener('juce::bypass', this._guard('juce::bypass', (payload) => this.UI.setFrozen(payload?.isBypassed)));
        addJuceEventListener('juce::versioncheck', this._guard('juce::versioncheck', (payload) => {
            if (payload && payload.status === 'success') this.onVersionCheck(payload.data);
        }));
        callNativeFunction('checkForUpdate');

        return reply.then((state) => this._start(state || {}));
    }

    _start(state) {
        Debug = !!state.debug;
        // The page starts from what the plug-in holds and sends nothing back: opening the page
        // must not change what the user hears.
        this._applyIncoming(() => {
            this.onLoad();
            this.UI.registerCallbacks();
            this.UI.setFrozen(state.isBypassed);
            this.onTrackChange(state.track);
            this.onStateChange(state.state);
            this.onUIStateChange(state.uiState);
        });
        for (const entry of Array.isArray(state.params) ? state.params : []) {
            this.Param[String(entry.name).replace(/\s+/g, '')] = entry.id;
            const parameter = new Parameter(entry);
            this._paramData[entry.id] = parameter;
            try {
                this.onParameterSetup(parameter);
            } catch (e) {
                console.error('onParameterSetup:', e);
            }
            this.onParameterChange({ id: entry.id, value: entry.value });
        }
        this._resize();
        document.getElementById('ov_container')?.classList.remove('hidden');
        this.started = true;
        for (const { run } of this._early.splice(0)) run();
    }

    _draw() { this.onDraw(); }

    // Canvases take their parent's size; skins learn their own and their parent's width.
    _resize() {
        this.UI.forEach('canvas', (canvas) => {
            const parent = canvas.parentElement;
            if (!parent) return;
            canvas.width = Math.max(1, Math.floor(parent.clientWidth));
            canvas.height = Math.max(1, Math.floor(parent.clientHeight));
        });
        this.UI.forEach('.ov-skin', (el) => {
            el.style.setProperty('--width', Math.round(parseFloat(getComputedStyle(el).width) || 0));
            el.style.setProperty('--parentWidth', el.parentElement ? el.parentElement.clientWidth : 0);
        });
        this.onResize();
    }

    _callbacks() {
        const ui = this.UI;
        return {
            window: { resize: () => ui._throttledResize() },
            body: {
                contextmenu: (e) => { if (!Debug) e.preventDefault(); },
                click: (e) => { if (!e.ctrlKey) ui.hideContextMenus(); },
                keydown: (e) => {
                    if (e.keyCode === 8 && !(document.activeElement?.classList.contains('ov_input'))) e.preventDefault();
                },
            },
            '#ov_container': {
                contextmenu: (e) => {
                    if (e.target.closest('.ov_input')) return;
                    if (!Debug) e.preventDefault();
                    ui.showContextMenu('contextmenu', e);
                },
            },
            '.ov_resizer': {
                functions: {
                    getEventListener: (type, down) => {
                        const startHeight = window.innerHeight;
                        const startY = down.pageY;
                        return throttle((e) => {
                            const height = startHeight + (e.pageY - startY);
                            callNativeFunction('setSettingValue', 'ui_w', height * GOLDEN_RATIO);
                        }, 30);
                    },
                },
            },
            '.ov_dropdown': {
                click: (e) => {
                    if (e.target.closest('.ov_dropdown_closer')) return;
                    const el = e.currentTarget;
                    const open = el.classList.contains('active');
                    ui.forEach('.ov_dropdown.active', (d) => d.classList.remove('active'));
                    if (!open) el.classList.add('active');
                    e.stopPropagation();
                },
            },
            '.ov_dropdown_closer': {
                click: () => ui.forEach('.ov_dropdown.active', (d) => d.classList.remove('active')),
            },
            '#ov_context_ui_reset': { click: () => callNativeFunction('setSettingValue', 'ui_w', 0) },
            '#ov_context_about': { click: () => ui.setVisibility({ id: 'dialog', visible: true }) },
            '#ov_context_paste': { mousedown: () => document.execCommand('paste') },
            '#ov_dialog_bg': { mousedown: () => ui.setVisibility({ id: 'dialog', visible: false }) },
            '#ov_notification_update': { click: () => callNativeFunction('openProductURL') },
            '.ov_close': {
                click: (e) => {
                    e.stopPropagation();
                    const closeable = e.currentTarget.closest('.ov_closeable');
                    if (!closeable) return;
                    closeable.classList.remove('visible');
                    closeable.classList.add('hidden');
                },
            },
            '.ov_input': { contextmenu: (e) => { if (!Debug) e.preventDefault(); ui.showContextMenu('contextmenu_input', e); } },
            '.ov_pointer_capture': { pointerdown: onPointerCaptureDown, pointerup: onPointerCaptureUp },
        };
    }
}
