// The product page: parameter controls, limiter light, solo/mute and channel groups, the speaker
// layout (list, channel table), the sphere view and the level meters. It talks to the plug-in
// only through the framework.
import { Plugin, Parameter, Debug, sendParameterValue, throttle, addJuceEventListener } from '/lib/js/OV.js';
import * as A from '/lib/js/Audio.js';
import { Tween, Group, Easing } from '/lib/js/tween.esm.js';
import { meterFraction, volumeCurve, volumeCurveInverse, formatValue, formatGain, projectDirection, blobRadius } from '/js/BRMCurves.js';

const { ChannelGroupType: G, PathOrderType: O } = A;

const SCREEN_COLOUR = 'rgb(235, 118, 11)';
const SIGNAL_THRESHOLD = 1e-5;
const MAX_ELEVATION_VIEW = 90 * 0.93;
const START_ELEVATION = 73;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
};
const SVG_NS = 'http://www.w3.org/2000/svg';
const svg = (tag, attrs = {}) => {
    const e = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
};

const foldAzimuth = (v) => (((v + 180) % 360) - 180) % 360;

// The page's tweens, stepped every 10 ms while one of them runs and not at all otherwise: an idle
// page schedules no work (a tween that starts wakes the clock).
class ClockedGroup extends Group {
    constructor(stepMs = 10) {
        super();
        this._stepMs = stepMs;
        this._timer = undefined;
    }
    add(tween) {
        super.add(tween);
        this._timer ??= setTimeout(() => this._step(), this._stepMs);
    }
    _step() {
        this._timer = undefined;
        // False once no tween is left; the clock then stops until the next one starts.
        if (this.update(performance.now())) this._timer ??= setTimeout(() => this._step(), this._stepMs);
    }
}

// An animated number in the page's tween group.
class Tweenable {
    constructor(group, { value = null, duration = 300, easing, onUpdate, onComplete, onSet } = {}) {
        this.value = value;
        this.duration = duration;
        this.onUpdateCallback = onUpdate;
        this.onCompleteCallback = onComplete;
        this.onSet = onSet;
        this.tween = new Tween(this, group);
        if (easing) this.tween.easing(easing);
        this.tween.onUpdate(() => this.onUpdateCallback?.(this.value));
        this.tween.onComplete(() => this.onCompleteCallback?.(this.value));
    }
    set(data) {
        const { value, immediate } = typeof data === 'object' && data !== null ? data : { value: data };
        this.tween.stop();
        if (this.onSet) return this.onSet(value, immediate);
        if (immediate || this.value === null || this.value === undefined) {
            this.value = value;
            this.onUpdateCallback?.(this.value);
            this.onCompleteCallback?.(this.value);
            return undefined;
        }
        this.tween.to({ value }, this.duration).startFromCurrentValues(performance.now());
        return undefined;
    }
    get() { return this.value; }
    isPlaying() { return this.tween.isPlaying(); }
}

// A rotary control bound to one host parameter.
class Knob {
    constructor(page, element, onValueChange) {
        this.page = page;
        this.element = element;
        this.travel = Number(element.dataset.travel) || 280;
        this.wrap = element.dataset.wrap === 'true';
        this.precision = Number(element.dataset.precision) || 0;
        this.onValueChange = onValueChange;
        this.position = 0.5;
        this.parameter = undefined;
        element.style.setProperty('--range', this.travel);
        element.style.setProperty('--value', this.position);

        this.field = el('input', 'value ov_input');
        this.field.type = 'text';
        this.field.spellcheck = false;
        element.after(this.field);
        this.presets = [];
        for (const item of (element.dataset.presets || '').split(',').filter(Boolean)) {
            const [pos, label] = item.split(':');
            const button = el('div', 'preset', label);
            const position = Number(pos);
            button.style.setProperty('--angle', (position - 0.5) * this.travel - 90);
            button.dataset.position = position;
            button.addEventListener('mousedown', (e) => { e.stopPropagation(); this.setPosition(position, Parameter.FromPreset); });
            element.appendChild(button);
            this.presets.push({ button, position });
        }
        element.getEventListener = (type, down) => {
            let lastY = down.clientY;
            return (e) => {
                const dy = e.clientY - lastY;
                lastY = e.clientY;
                const step = -dy / (e.shiftKey ? 1800 : 360);
                let p = this.position + step;
                p = this.wrap ? (p + 1) % 1 : clamp(p, 0, 1);
                this.setPosition(p, Parameter.FromUser);
            };
        };
        element.addEventListener('pointerdown', (e) => {
            if (e.altKey) {
                e.preventDefault();
                this.field.focus();
                this.field.select();
                return;
            }
            if (this.parameter) this.parameter.changing = true;
        });
        const release = () => { if (this.parameter) this.parameter.changing = false; };
        element.addEventListener('pointerup', release);
        element.addEventListener('lostpointercapture', release);
        element.addEventListener('dblclick', () => this.setPosition(0.5, Parameter.FromPreset));
        this.field.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.field.blur(); });
    }

    bind(parameter) { this.parameter = parameter; }

    showPosition(p) {
        this.position = p;
        this.element.style.setProperty('--value', p);
        for (const { button, position } of this.presets) {
            const d = Math.abs(position - p) * (this.wrap ? 1 : 1);
            button.style.setProperty('--glow', clamp(1 - d * 8, 0, 1));
        }
    }

    setPosition(p, source) {
        if (p === this.position && source !== Parameter.FromPreset) return;
        if (p === this.position && !this.parameter) return;
        this.showPosition(p);
        if (!this.parameter) return;
        this.parameter.setNormalisedValue({ value: p, type: source });
        this.field.value = formatValue(this.parameter.value, this.precision);
        this.onValueChange?.(this.parameter.value, source);
    }
}

class BRMPlugin extends Plugin {
    constructor() {
        super();
        this.Param.names = ['Mode', 'Contour', 'Volume', 'Limiter', 'Orientation', 'Head Tracker'];
        this.knobs = {};
        this.track = {
            numInputChannels: 0,
            numOutputChannels: 0,
            layout: undefined,
            routing: [],
            solo: [],
            mute: [],
            isChannelActive: (c) => this.track.solo[c] || (!this.track.mute[c] && !this.track.hasSolo()),
            hasSolo: () => this.track.solo.some(Boolean),
        };
        this.data = { inPeaks: [], outPeaks: [0, 0] };
        this.editorRatio = 0.5;

        const group = new ClockedGroup();
        this.Tween = { group };
        this.Tween.azimuth = new Tweenable(group, {
            value: 0, duration: 300, easing: Easing.Quadratic.Out,
            onUpdate: () => this._applyOrientation(),
            onComplete: (v) => { this.Tween.azimuth.value = foldAzimuth(v); this._applyOrientation(); },
        });
        this.Tween.elevation = new Tweenable(group, {
            value: START_ELEVATION, duration: 300, easing: Easing.Cubic.Out,
            onUpdate: (v) => this._onElevationStep(v),
            onComplete: () => this.sendUIState(),
        });
        this.Tween.transitionTo3D = new Tweenable(group, {
            value: 0, duration: 300, easing: Easing.Exponential.Out,
            onUpdate: () => this._apply3DAmount(),
        });
        this.Tween.peaks = [];

        const page = this;
        this._UI = {
            scale: 0.81,
            threshold: SIGNAL_THRESHOLD,
            sphereOrientation: 0,
            setSphereOrientation: (args) => page._setSphereOrientation(args),
            resetSphereOrientation: (immediate) => page._setSphereOrientation({ elevation: START_ELEVATION, immediate, forceTransitionTo3D: true }),
            changeSphereOrientation: ({ elvOffset = 0 }) => page._setSphereOrientation({
                elevation: clamp(page.Tween.elevation.get() + elvOffset, 0, MAX_ELEVATION_VIEW), immediate: true,
            }),
            set3DViewEnabled: (mode, immediate) => page._set3DViewEnabled(mode, immediate),
            onSphereOrientationChange: () => page._applyOrientation(),
            on3DViewStateChange: () => page._apply3DAmount(),
        };
    }

    // --- Start-up --------------------------------------------------------------------------

    onLoad() {
        this._wireEditorDivider();
        this._wireMeterPageButtons();
        this._wireLayoutButton();
        this._wireToggles();
        this._wireGroupToggles();
        this._wireKnobs();
        this._wireButtonGroups();
        this._wireTrackingToggle();
        this._wireMeterDisplay();
        this._wireSphere();
        // Frames that arrive between two draws are drawn as the last one; the limiter's activity
        // in any of them still lights the light at the next draw.
        addJuceEventListener('juce::draw', (frame) => { if (frame?.limiterState) this._limiterSeen = true; });
        document.body.style.touchAction = 'none';
        this._UI.resetSphereOrientation(true);
        if (Debug) A.dumpDefaults();
    }

    _wireToggles() {
        document.querySelectorAll('.toggle').forEach((t) => t.addEventListener('click', () => {
            if (t.classList.contains('disabled')) return;
            if (!t.classList.contains('active')) t.classList.add('active');
            else if (t.classList.contains('partial')) t.classList.remove('partial');
            else t.classList.remove('active');
        }));
    }

    _wireGroupToggles() {
        document.querySelectorAll('.group-toggle').forEach((t) => t.addEventListener('click', (e) => {
            if (t.classList.contains('disabled')) return;
            const group = Number(t.dataset.group);
            this.convertChannelSolosToMutes();
            if (e.altKey || e.shiftKey) {
                const groups = this.getActiveChannelGroups();
                if (groups.length === 1 && groups[0] === group) {
                    for (let g = 1; g <= 5; ++g) this.setChannelGroupMute({ group: g, state: false, workInProgress: true });
                } else {
                    for (let g = 1; g <= 5; ++g) this.setChannelGroupMute({ group: g, state: g !== group, workInProgress: true });
                }
            } else {
                this.setChannelGroupMute({ group, state: !t.classList.contains('active'), workInProgress: true });
            }
            this.updateChannelGroups();
        }));
    }

    _wireKnobs() {
        this.knobs.orientation = new Knob(this, document.getElementById('param-orientation'), (value, source) => {
            this._rotateSphereTo(value, source === Parameter.FromPreset);
        });
        this.knobs.volume = new Knob(this, document.getElementById('param-volume'));
    }

    _wireButtonGroups() {
        document.querySelectorAll('.grp-components').forEach((grp) => {
            grp.querySelectorAll('.pushbutton').forEach((button) => {
                button.getEventListener = () => () => {};
                button.addEventListener('click', () => this._onPushButton(grp, button));
            });
        });
    }

    _onPushButton(grp, button) {
        const exclusive = grp.dataset.exclusive === 'true';
        let value;
        if (!button.classList.contains('active')) {
            button.classList.add('active');
            if (exclusive) grp.querySelectorAll('.pushbutton').forEach((b) => { if (b !== button) b.classList.remove('active'); });
            value = button.dataset.value;
        } else if (!exclusive) {
            button.classList.remove('active');
            value = 0;
        } else {
            value = button.dataset.value;
        }
        const name = button.dataset.param || grp.dataset.param;
        if (name) {
            const id = this.Param[name.replace(/\s+/g, '')];
            if (id !== undefined) sendParameterValue({ id, value: Number(value) });
        }
    }

    _wireMeterPageButtons() {
        document.querySelectorAll('#grp_meters .pushbutton').forEach((b) => b.addEventListener('click', () => {
            if (b.classList.contains('active')) return;
            document.getElementById('meters').dataset.page = b.dataset.value;
            this.sendUIState();
            this.onDraw();
        }));
    }

    _wireTrackingToggle() {
        const t = document.getElementById('param-headTracker');
        t.addEventListener('click', () => {
            const id = this.Param.HeadTracker;
            if (id !== undefined) sendParameterValue({ id, value: t.classList.contains('active') ? 1 : 0 });
        });
    }

    _wireMeterDisplay() {
        document.getElementById('meters').addEventListener('click', () => {
            this.resetMeterValues();
            this.onDraw();
        });
    }

    // --- Parameters ------------------------------------------------------------------------

    onParameterSetup(parameter) {
        if (parameter.name === 'Volume') {
            parameter._fn = volumeCurve;
            parameter._inv = volumeCurveInverse;
            this.knobs.volume.bind(parameter);
        } else if (parameter.name === 'Orientation') {
            this.knobs.orientation.bind(parameter);
        }
    }

    onGroupParamChange({ name, value }) {
        const grp = document.getElementById(`grp_${name}`);
        if (!grp) {
            console.error('onGroupParamChange', `Missing group ${name}`);
            return;
        }
        const wanted = typeof value === 'number' ? String(Math.round(value)) : String(value);
        grp.querySelectorAll('.pushbutton').forEach((b) => b.classList.toggle('active', b.dataset.value === wanted));
    }

    onParameterChange({ id, value }) {
        const parameter = this.getParameter(id);
        if (!parameter || parameter.changing) return;
        parameter.setValue(value);
        switch (parameter.name) {
        case 'Mode': case 'Contour': case 'Limiter':
            this.onGroupParamChange({ name: parameter.name.toLowerCase(), value });
            break;
        case 'Orientation':
            this.knobs.orientation.setPosition(parameter.range.normalise(value), Parameter.FromHost);
            break;
        case 'Volume':
            this.knobs.volume.showPosition(parameter.getNormalisedValue());
            break;
        case 'Head Tracker':
            document.getElementById('param-headTracker').classList.toggle('active', value !== 0);
            break;
        default:
            break;
        }
    }

    // --- Channel activity ------------------------------------------------------------------

    _channelsOfGroup(group) {
        const layout = this.track.layout;
        if (!layout?.isValid()) return [];
        return layout.channels.map((c, i) => (c.getGroup() === group ? i : -1)).filter((i) => i >= 0);
    }

    setChannelSolo({ output, append, state, workInProgress }) {
        const layout = this.track.layout;
        if (!layout?.isValid()) return;
        if (state && !append) {
            for (let c = 0; c < layout.size(); ++c) if (c !== output) this.track.solo[c] = false;
        }
        this.track.solo[output] = !!state;
        this._showChannelButtons();
        this.sendState();
        if (!workInProgress) this.updateChannelGroups();
    }

    setChannelMute({ output, state, workInProgress }) {
        this.track.mute[output] = !!state;
        this._showChannelButtons();
        this.sendState();
        if (!workInProgress) this.updateChannelGroups();
    }

    setChannelGroupSolo({ output, group, append, state, workInProgress }) {
        const g = group ?? this.track.layout?.getChannel(output)?.getGroup();
        this._channelsOfGroup(g).forEach((c, k) => {
            this.setChannelSolo({ output: c, append: k === 0 ? append : true, state, workInProgress: true });
        });
        if (!workInProgress) this.updateChannelGroups();
    }

    setChannelGroupMute({ output, group, state, workInProgress }) {
        const g = group ?? this.track.layout?.getChannel(output)?.getGroup();
        for (const c of this._channelsOfGroup(g)) this.setChannelMute({ output: c, state, workInProgress: true });
        if (!workInProgress) this.updateChannelGroups();
    }

    convertChannelSolosToMutes() {
        const layout = this.track.layout;
        if (!this.track.hasSolo() || !layout?.isValid()) return;
        for (let c = 0; c < layout.size(); ++c) {
            if (this.track.solo[c]) {
                this.track.solo[c] = false;
                this.track.mute[c] = false;
            } else {
                this.track.mute[c] = true;
            }
        }
        this._showChannelButtons();
        this.sendState();
    }

    toggleChannelFilter({ output }) {
        const channel = this.track.layout?.getChannel(output);
        if (!channel?.isLFE()) return;
        const enabled = channel.toggleFilter();
        document.getElementById(`sphere-filter-${output}`)?.classList.toggle('active', enabled);
        this.sendState();
        this.updateLayoutEditor();
    }

    getChannelGroupStates() {
        const states = {};
        const layout = this.track.layout;
        if (!layout?.isValid()) return states;
        layout.channels.forEach((channel, c) => {
            const g = channel.getGroup();
            states[g] ??= { active: false, inactive: false };
            if (this.track.isChannelActive(c)) states[g].active = true;
            else states[g].inactive = true;
        });
        return states;
    }

    getActiveChannelGroups() {
        return Object.entries(this.getChannelGroupStates()).filter(([, s]) => s.active).map(([g]) => Number(g));
    }

    updateChannelGroups() {
        const states = this.getChannelGroupStates();
        document.querySelectorAll('.group-toggle').forEach((t) => {
            const s = states[Number(t.dataset.group)];
            t.classList.toggle('display-none', !s);
            t.classList.toggle('active', !!s?.active);
            t.classList.toggle('partial', !!s?.active && !!s?.inactive);
        });
        this._showChannelButtons();
    }

    _showChannelButtons() {
        const size = this.track.layout?.size() ?? 0;
        for (let c = 0; c < size; ++c) {
            document.getElementById(`sphere-solo-${c}`)?.classList.toggle('active', !!this.track.solo[c]);
            document.getElementById(`sphere-mute-${c}`)?.classList.toggle('active', !!this.track.mute[c]);
            document.getElementById(`sphere-output-${c}`)?.classList.toggle('inactive', !this.track.isChannelActive(c));
        }
        document.getElementById('sphere-controls')?.classList.toggle('has-solo', this.track.hasSolo());
    }

    // --- State -----------------------------------------------------------------------------

    getLayoutData() {
        const layout = this.track.layout;
        const data = {
            routing: [], layoutType: layout?.getType() ?? 0, orderType: layout?.getOrder().type ?? 0,
            gains: [], states: [], types: [], highCutFrequency: [], siblings: [], coordinates: [],
        };
        if (!layout?.isValid()) return data;
        layout.channels.forEach((c, i) => {
            data.routing.push(this.track.routing[i] ?? -1);
            data.gains.push(c.getLinearGain());
            data.states.push(this.track.isChannelActive(i) ? 1 : 0);
            data.types.push(c.type);
            data.highCutFrequency.push(c.filter ? (c.isFilterEnabled() ? 1 : -1) * c.getFilterCutoffFrequency() : 0);
            data.siblings.push(c.hasSiblingIndex() ? c.getSiblingIndex() : -1);
            data.coordinates.push(c.getAzimuth(), c.getElevation());
        });
        return data;
    }

    getState() { return this.getLayoutData(); }

    getUIState() {
        return {
            sphereOrientation: { elevation: this.Tween.elevation.get() },
            screen: { page: document.getElementById('screen').dataset.page },
            meters: { page: document.getElementById('meters').dataset.page },
        };
    }

    onStateChange(state) {
        const keys = ['layoutType', 'orderType', 'types', 'gains', 'coordinates', 'highCutFrequency', 'siblings', 'routing'];
        if (!state || typeof state !== 'object' || !keys.every((k) => k in state)) return;
        const num = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);
        this.loadLayout({ layoutType: num(state.layoutType), workInProgress: true });
        const layout = this.track.layout;
        if (!layout?.isValid()) return;
        const types = Array.isArray(state.types) ? state.types : [];
        layout.setOrder(new A.PathOrder(num(state.orderType), types));
        if (!layout.order) layout.setOrder();
        const arr = (k) => (Array.isArray(state[k]) ? state[k] : []);
        layout.channels.forEach((c, i) => {
            const g = num(arr('gains')[i], 1);
            c.gain = 20 * Math.log10(g);
            c.coordinates.setAzimuth(num(arr('coordinates')[2 * i], c.getAzimuth()));
            c.coordinates.setElevation(num(arr('coordinates')[2 * i + 1], c.getElevation()));
            if (c.filter) {
                const hc = num(arr('highCutFrequency')[i], c.getFilterCutoffFrequency());
                c.filter.setCutoffFrequency(Math.abs(hc));
                c.filter.enabled = hc > 0;
            }
            const sib = num(arr('siblings')[i], -1);
            c.setSiblingIndex(Number.isInteger(sib) && sib < layout.size() ? sib : -1);
        });
        this.track.routing = layout.channels.map((c, i) => Math.trunc(num(arr('routing')[i], -1)));
        // The stored channel states are where the page starts: a channel the user muted stays muted.
        if (Array.isArray(state.states)) {
            layout.channels.forEach((c, i) => {
                this.track.solo[i] = false;
                this.track.mute[i] = num(state.states[i], 1) === 0;
            });
        }
        this.updateLayoutUI(true);
    }

    onUIStateChange(uiState) {
        const ui = uiState && typeof uiState === 'object' ? uiState : { meters: { page: 'out' } };
        const elevation = Number(ui.sphereOrientation?.elevation);
        if (Number.isFinite(elevation)) {
            this._setSphereOrientation({ elevation: clamp(elevation, 0, MAX_ELEVATION_VIEW), immediate: true, forceTransitionTo3D: elevation > 0, force2D: elevation === 0 });
        }
        if (ui.meters) {
            const page = ui.meters.page === 'in' ? 'in' : 'out';
            document.getElementById('meters').dataset.page = page;
            this.onGroupParamChange({ name: 'meters', value: page });
        }
    }

    onTrackChange(track) {
        if (!track || typeof track !== 'object') return;
        const inputs = Math.trunc(Number(track.numInputChannels));
        if (!Number.isFinite(inputs) || inputs < 0) return;
        this.track.numOutputChannels = Number(track.numOutputChannels) || 0;
        if (inputs === this.track.numInputChannels && this.track.layout) return;
        this.track.numInputChannels = inputs;
        if (inputs !== this.track.solo.length) {
            this.track.routing = Array.from({ length: inputs }, (_, i) => i);
            this.track.solo = new Array(inputs).fill(false);
            this.track.mute = new Array(inputs).fill(false);
        }
        const type = A.getDefaultLayout(inputs);
        this._buildLayoutList();
        // No inputs yet (a processor that was never prepared, e.g. without an audio device): no
        // layout exists for that.
        if (!A.doesLayoutExist(type)) return;
        if (!this.track.layout || this.track.layout.size() > inputs) {
            this.loadLayout({ layoutType: type });
        }
    }

    // --- Layout ----------------------------------------------------------------------------

    loadLayout({ layoutType, orderType, workInProgress }) {
        const order = orderType ?? A.getDefaultOrder(layoutType);
        const current = this.track.layout;
        if (current && current.getType() === layoutType && (current.order?.type ?? O.Unknown) === order) return;
        const layout = new A.Layout({ type: layoutType, order });
        const oldSize = current ? current.size() : 32;
        for (let c = oldSize; c < layout.size(); ++c) this.track.routing[c] = c < this.track.numInputChannels ? c : -1;
        this.track.layout = layout;
        if (!workInProgress) this.updateLayoutUI(false);
    }

    layoutDisplayName() {
        const layout = this.track.layout;
        if (!layout) return '';
        const family = A.getLayoutCategory(layout.getType());
        let name = family?.displayName && family.category !== A.LayoutCategory.Geometric ? `${family.displayName} ` : '';
        name += layout.getName();
        if (layout.order && layout.order.type !== O.Unknown) name += ` ${layout.order.getName()}`;
        return name;
    }

    updateLayoutName() {
        document.getElementById('item-config').textContent = this.layoutDisplayName();
    }

    updateLayoutUI(fromPlugin) {
        this.updateLayoutName();
        this._selectListEntry();
        this.updateChannelGroups();
        this.createMeters();
        this.createSphere();
        this.updateLayoutEditor();
        this.UI.redraw();
        if (!fromPlugin) this.sendState();
    }

    _wireLayoutButton() {
        const button = document.getElementById('item-config');
        button.addEventListener('click', () => {
            const active = button.classList.toggle('active');
            document.getElementById('screen').dataset.page = active ? 'editor' : 'default';
            this.sendUIState();
            this.createSphere();
            if (active) {
                const entry = this._selectListEntry();
                const list = document.getElementById('menu-config-list');
                if (entry) {
                    const item = entry.closest('.item');
                    list.scrollTop = item.offsetTop - list.offsetTop - (3 + Number(item.dataset.depth)) * item.offsetHeight;
                }
            }
        });
    }

    _listEntryId(type, order) { return `${type}-${order}-config`; }

    _selectListEntry() {
        const layout = this.track.layout;
        if (!layout) return null;
        const radio = document.getElementById(this._listEntryId(layout.getType(), layout.order?.type ?? O.Unknown));
        if (!radio) return null;
        radio.checked = true;
        for (let p = radio.parentElement; p && p.id !== 'menu-config-list'; p = p.parentElement) {
            if (p.classList.contains('category')) p.classList.add('expanded');
        }
        return radio;
    }

    _buildLayoutList() {
        const list = document.getElementById('menu-config-list');
        this.UI.removeAllChildren(list);
        const category = (parent, name, depth) => {
            const cat = el('div', 'category');
            const header = el('div', 'name', name);
            header.style.setProperty('--depth', depth);
            header.addEventListener('click', () => cat.classList.toggle('expanded'));
            const content = el('div', 'content');
            cat.append(header, content);
            parent.appendChild(cat);
            return content;
        };
        const entry = (parent, label, depth, type, order) => {
            const item = el('div', 'item');
            item.dataset.depth = depth;
            item.style.setProperty('--depth', depth);
            const radio = el('input');
            radio.type = 'radio';
            radio.name = 'config';
            radio.dataset.order = order;
            radio.id = this._listEntryId(type, order);
            const lab = el('label', '', label);
            lab.htmlFor = radio.id;
            radio.addEventListener('click', () => {
                console.log('config', radio.id);
                this.loadLayout({ layoutType: type, orderType: order });
            });
            item.append(radio, lab);
            parent.appendChild(item);
        };
        const addLayout = (parent, type, depth) => {
            const orders = A.getCompatibleOrdersForLayout(type);
            if (orders.length > 1) {
                const content = category(parent, A.getLayoutName(type), depth);
                for (const order of orders) entry(content, A.getPathOrderName(order), depth + 1, type, order);
            } else {
                entry(parent, A.getLayoutName(type), depth, type, orders[0] ?? O.Unknown);
            }
        };
        for (let s = 2; s <= this.track.numInputChannels; ++s) {
            const sizeGroup = category(list, `${s} Ch`, 0);
            for (const family of A.LayoutFamilies) {
                const types = [];
                for (let i = 0; i < family.size; ++i) {
                    const type = family.get(i, s);
                    if (A.getLayoutSize(type) === s && A.doesLayoutExist(type)) types.push(type);
                }
                if (!types.length) continue;
                if (family.displayName) {
                    const content = category(sizeGroup, family.displayName, 1);
                    for (const type of types) addLayout(content, type, 2);
                } else {
                    for (const type of types) addLayout(sizeGroup, type, 1);
                }
            }
        }
        this._selectListEntry();
    }

    // Routes input `input` to position `output`; the position that had it before gets none.
    linkMatrixInputOuput({ input, output }) {
        const routing = this.track.routing;
        if (routing[output] === input) return;
        const previous = routing.indexOf(input);
        if (previous >= 0 && previous < (this.track.layout?.size() ?? 0)) routing[previous] = -1;
        routing[output] = input;
        this.updateLayoutEditor();
        this.createMeters();
        this.sendState();
    }

    _dropdown(cell, entries, onChoose) {
        cell.classList.add('ov_dropdown');
        const grid = el('div', 'dropdown');
        const n = entries.length;
        grid.style.setProperty('--rows', Math.ceil(Math.sqrt(n)));
        grid.style.setProperty('--cols', Math.max(1, Math.round(Math.sqrt(n))));
        entries.forEach(({ label, value, selected, disabled }) => {
            const option = el('div', 'option ov_dropdown_closer', label);
            if (selected) option.classList.add('selected');
            if (disabled) option.classList.add('disabled');
            option.dataset.value = value;
            option.addEventListener('click', (e) => {
                e.stopPropagation();
                cell.classList.remove('active');
                if (!disabled) onChoose(value);
            });
            grid.appendChild(option);
        });
        cell.appendChild(grid);
        this.UI.registerCallbacks(cell);
    }

    _defaultChannelValue(channel, key) {
        const layout = this.track.layout;
        const fresh = new A.Layout(layout.getType());
        const match = fresh.findChannel(channel.type) ?? channel;
        switch (key) {
        case 'azm': return match.getAzimuth();
        case 'elv': return match.getElevation();
        case 'gain': return match.gain;
        default: return match.getFilterCutoffFrequency();
        }
    }

    _cellText(channel, key) {
        switch (key) {
        case 'azm': return String(Math.round(-channel.getAzimuth()) || 0);
        case 'elv': return String(Math.round(channel.getElevation()) || 0);
        case 'gain': return formatGain(channel.gain);
        default: return channel.isFilterActive() ? String(Math.round(channel.getFilterCutoffFrequency())) : '-';
        }
    }

    _changeChannelValue(c, key, { delta, value }) {
        const layout = this.track.layout;
        const channel = layout.getChannel(c);
        switch (key) {
        case 'azm':
            if (value !== undefined) channel.coordinates.setAzimuth(value); else channel.coordinates.changeAzimuth(delta);
            break;
        case 'elv':
            if (value !== undefined) channel.coordinates.setElevation(value); else channel.coordinates.changeElevation(-delta);
            break;
        case 'gain':
            if (value !== undefined) channel.setGain(value); else channel.changeGain(-delta / 10);
            break;
        default:
            if (value !== undefined) channel.setFilterCutoffFrequency(value); else channel.changeFilterCutoffFrequency(-delta / 5);
            break;
        }
        if (channel.hasSiblingIndex()) {
            const partner = layout.getChannel(channel.getSiblingIndex());
            if (partner) {
                partner.coordinates.setAzimuth(-channel.getAzimuth());
                if (key === 'elv') partner.coordinates.setElevation(channel.getElevation());
                if (key === 'gain') partner.gain = channel.gain;
                if (key === 'lpf' && partner.isLFE()) partner.setFilterCutoffFrequency(channel.getFilterCutoffFrequency());
                this._refreshCells(channel.getSiblingIndex());
            }
        }
        this._refreshCells(c);
        this.sendState();
        this.createSphere();
    }

    _refreshCells(c) {
        const channel = this.track.layout?.getChannel(c);
        if (!channel) return;
        for (const key of ['azm', 'elv', 'gain', 'lpf']) {
            const cell = document.getElementById(`editor-speaker-${key}-${c}`);
            if (cell) cell.textContent = this._cellText(channel, key);
        }
    }

    updateLayoutEditor() {
        const body = document.getElementById('editor-speakers');
        if (!body) return;
        this.UI.removeAllChildren(body);
        const layout = this.track.layout;
        if (!layout?.isValid()) return;
        const inputs = this.track.numInputChannels;
        layout.channels.forEach((channel, c) => {
            const row = el('div', 'row speaker');
            row.dataset.channel = c;
            row.dataset.channelType = channel.type;
            if (this._drag && this._drag.type === channel.type) row.classList.add('dragged');

            const index = el('div', 'index', this.track.routing[c] >= 0 ? String(this.track.routing[c] + 1) : '-');
            this._dropdown(index, Array.from({ length: inputs }, (_, i) => ({
                label: String(i + 1), value: i, selected: this.track.routing[c] === i,
            })), (i) => this.linkMatrixInputOuput({ input: Number(i), output: c, swapValues: false }));

            const name = el('div', 'name', channel.getID());
            name.draggable = true;
            name.addEventListener('dragstart', (e) => {
                this._drag = { src: c, type: channel.type, before: layout.defaultOrder.slice() };
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', String(c));
                row.classList.add('dragged');
            });
            name.addEventListener('dragenter', (e) => {
                if (!this._drag) return;
                e.preventDefault();
                if (c === layout.channels.findIndex((ch) => ch.type === this._drag.type)) return;
                this._moveDraggedChannel(c);
            });
            name.addEventListener('dragover', (e) => { if (this._drag) e.preventDefault(); });
            name.addEventListener('drop', (e) => { e.preventDefault(); this._endChannelDrag(); });
            name.addEventListener('dragend', () => this._endChannelDrag());

            const cells = ['azm', 'elv', 'gain', 'lpf'].map((key) => {
                const wrap = el('div', 'cell');
                if (key === 'lpf' && !channel.isLFE()) return wrap;
                const value = el('span', `value ov_pointer_capture ${key === 'gain' ? 'gain' : key === 'lpf' ? 'freq' : 'angle'}`, this._cellText(channel, key));
                value.id = `editor-speaker-${key}-${c}`;
                value.dataset.defaultValue = this._defaultChannelValue(channel, key);
                value.getEventListener = (type, down) => {
                    let lastY = down.clientY;
                    return (e) => {
                        let dy = e.clientY - lastY;
                        // Angles move in whole degrees: the fraction of a pixel is kept for the
                        // next move, so a drag gives the same angle in many small moves as in one.
                        if (key === 'azm' || key === 'elv') dy = Math.trunc(dy);
                        if (dy === 0) return;
                        lastY += dy;
                        this._changeChannelValue(c, key, { delta: dy });
                    };
                };
                value.addEventListener('dblclick', () => this._changeChannelValue(c, key, { value: Number(value.dataset.defaultValue) }));
                this.UI.registerCallbacks(value);
                wrap.append(value, el('span', 'unit', key === 'gain' ? 'dB' : key === 'lpf' ? 'Hz' : '°'));
                return wrap;
            });

            const group = el('div', 'text', A.getChannelGroupID(channel.getGroup()));
            const partner = channel.hasSiblingIndex() ? layout.getChannel(channel.getSiblingIndex()) : undefined;
            const link = el('div', 'text link', partner ? partner.getID() : '-');
            this._dropdown(link, layout.channels.map((ch, j) => ({
                label: ch.getID(), value: j, selected: channel.getSiblingIndex() === j, disabled: j === c,
            })), (j) => this._linkChannels(c, Number(j)));

            row.append(index, name, ...cells, group, link);
            body.appendChild(row);
        });
    }

    _linkChannels(c, j) {
        const layout = this.track.layout;
        const channel = layout.getChannel(c);
        const current = channel.hasSiblingIndex() ? channel.getSiblingIndex() : -1;
        if (current === j) {
            channel.setSiblingIndex(-1);
            layout.getChannel(j)?.setSiblingIndex(-1);
        } else {
            if (current >= 0) layout.getChannel(current)?.setSiblingIndex(-1);
            const other = layout.getChannel(j);
            if (other.hasSiblingIndex()) layout.getChannel(other.getSiblingIndex())?.setSiblingIndex(-1);
            channel.setSiblingIndex(j);
            other.setSiblingIndex(c);
        }
        this.updateLayoutEditor();
        this.sendState();
    }

    _moveDraggedChannel(k) {
        const layout = this.track.layout;
        layout.moveChannel({ src: this._drag.src, dst: k });
        this.updateLayoutEditor();
        this.createSphere();
    }

    _endChannelDrag() {
        if (!this._drag) return;
        this._drag = undefined;
        document.querySelectorAll('#editor-speakers .dragged').forEach((r) => r.classList.remove('dragged'));
        const layout = this.track.layout;
        if (layout.storeDefaultOrder()) {
            layout.order = new A.PathOrder(O.Custom, layout.defaultOrder);
            this.updateLayoutName();
            this.createMeters();
            this.createSphere();
            this.updateLayoutEditor();
            this.sendState();
        }
    }

    _wireEditorDivider() {
        const header = document.getElementById('editor-header');
        header.getEventListener = () => (e) => {
            const item = document.getElementById('menu-config');
            const rect = item.getBoundingClientRect();
            this._setEditorRatio((e.clientY - 15 - rect.top) / rect.height);
        };
        header.addEventListener('dblclick', () => this._setEditorRatio(0.5));
        this._setEditorRatio(0.5);
    }

    _setEditorRatio(ratio) {
        this.editorRatio = clamp(ratio, 0, 0.941);
        const item = document.getElementById('menu-config');
        item.style.setProperty('--ratio', this.editorRatio);
        item.classList.toggle('list-closed', this.editorRatio === 0);
        item.classList.toggle('table-closed', this.editorRatio >= 0.941);
    }

    // --- Sphere ----------------------------------------------------------------------------

    _wireSphere() {
        const sphere = document.getElementById('sphere');
        sphere.classList.add('ov_pointer_capture');
        sphere.getEventListener = (type, down) => {
            if (down.target.closest('.control')) return null;
            let lastY = down.clientY;
            return throttle((e) => {
                const dy = e.clientY - lastY;
                lastY = e.clientY;
                this._UI.changeSphereOrientation({ elvOffset: -0.5 * dy });
            }, 1000 / 60);
        };
        sphere.addEventListener('dblclick', (e) => {
            if (e.target.closest('.control')) return;
            this._setSphereOrientation({ elevation: START_ELEVATION, forceTransitionTo3D: true });
        });
    }

    _rotateSphereTo(value, animated) {
        const current = this.Tween.azimuth.get();
        let target = value;
        if (target - current > 180) target -= 360;
        else if (target - current < -180) target += 360;
        this.Tween.azimuth.set({ value: target, immediate: !animated });
    }

    _setSphereOrientation({ elevation, immediate, forceTransitionTo3D, force2D }) {
        if (elevation === undefined) return;
        const old = this.Tween.elevation.get();
        if (forceTransitionTo3D) this._set3DViewEnabled(true, immediate);
        else if (force2D) this._set3DViewEnabled(false, immediate);
        else if (!immediate && (old === 0) !== (elevation === 0)) this._set3DViewEnabled(elevation > 0, false);
        this.Tween.elevation.set({ value: elevation, immediate });
    }

    _set3DViewEnabled(mode, immediate) {
        this.Tween.transitionTo3D.set({ value: mode ? 1 : 0, immediate });
    }

    _onElevationStep(v) {
        if (!this.Tween.transitionTo3D.isPlaying()) {
            const amount = this.Tween.transitionTo3D.get();
            if (v === 0 && amount !== 0) this.Tween.transitionTo3D.set({ value: 0, immediate: true });
            else if (v !== 0 && amount === 0) this.Tween.transitionTo3D.set({ value: 1, immediate: true });
        }
        this._setSphereVar('--elevation', v, true);
    }

    _setSphereVar(name, v, rotatableToo) {
        const controls = document.getElementById('sphere-controls');
        if (controls) controls.style.setProperty(name, v);
        const sphere3d = document.getElementById('sphere-3d');
        if (sphere3d && rotatableToo) {
            const r = name === '--3DAmount' ? v : Math.round(v) + 0.1;
            sphere3d.style.setProperty(name, r);
        }
    }

    _applyOrientation() { this._setSphereVar('--azimuth', this.Tween.azimuth.get(), true); }

    _apply3DAmount() {
        this._setSphereVar('--3DAmount', this.Tween.transitionTo3D.get(), true);
        this._drawMeridians();
    }

    createSphere() {
        const controls = document.getElementById('sphere-controls');
        const drawing = document.getElementById('sphere-3d');
        if (!controls || !drawing) return;
        this.UI.removeAllChildren(controls);
        this.UI.removeAllChildren(drawing);
        const defs = svg('defs');
        const gradient = svg('radialGradient', { id: 'blobGradient' });
        [['0%', 1], ['50%', 0.8], ['100%', 0.33]].forEach(([offset, opacity]) => {
            gradient.appendChild(svg('stop', { offset, 'stop-color': SCREEN_COLOUR, 'stop-opacity': opacity }));
        });
        defs.appendChild(gradient);
        drawing.appendChild(defs);
        this._sphereShapes = svg('g');
        drawing.appendChild(this._sphereShapes);
        this._parallels = [];
        this._meridians = [];
        this._blobs = [];
        this._controls = [];
        this._playing = [];
        this._applyOrientation();
        this._setSphereVar('--elevation', this.Tween.elevation.get(), true);
        this._setSphereVar('--3DAmount', this.Tween.transitionTo3D.get(), true);
        const layout = this.track.layout;
        if (!layout?.isValid()) return;

        const elevations = [];
        layout.channels.forEach((c) => { if (!elevations.includes(c.getElevation())) elevations.push(c.getElevation()); });
        [...elevations.map((e) => [e, false]), [0, true]].forEach(([elevation, guide]) => {
            const rad = (elevation * Math.PI) / 180;
            const circle = svg('circle', { class: `rotatable path parallel${guide ? ' guide' : ''}${elevation < 0 ? ' dashed' : ''}` });
            circle.dataset.elevation = elevation;
            circle.dataset.relativeRadius = Math.cos(rad);
            circle.style.setProperty('--height', Math.sin(rad));
            circle.style.setProperty('--2DScale', Math.cos(rad) === 0 ? 0 : (1 - Math.abs(elevation) / 90) / Math.cos(rad));
            circle.setAttribute('stroke-width', guide ? 0.5 : elevation < 0 ? 1 : 1.5);
            if (elevation < 0) circle.setAttribute('stroke-dasharray', '2');
            this._sphereShapes.appendChild(circle);
            this._parallels.push(circle);
        });

        const lowest = Math.min(-Math.PI / 4, ...layout.channels.map((c) => c.getElevation()));
        const azimuths = [];
        layout.channels.forEach((c) => { if (!azimuths.includes(c.getAzimuth())) azimuths.push(c.getAzimuth()); });
        for (const azimuth of azimuths) {
            const path = svg('path', { class: 'rotatable path meridian', 'stroke-width': 0.5 });
            path.dataset.azimuth = azimuth;
            path.dataset.lowest = lowest;
            path.style.setProperty('--angle', -(azimuth + 90));
            this._sphereShapes.appendChild(path);
            this._meridians.push(path);
        }

        this._headMarker = svg('circle', { class: 'rotatable headTracker display-none' });
        this._sphereShapes.appendChild(this._headMarker);

        layout.channels.forEach((channel, c) => {
            const p = projectDirection(channel.getAzimuth(), channel.getElevation());
            const setPos = (node) => {
                node.style.setProperty('--x', p.x);
                node.style.setProperty('--y', p.y);
                node.style.setProperty('--z', p.z);
                node.style.setProperty('--x2d', p.x2d);
                node.style.setProperty('--y2d', p.y2d);
            };
            const blobs = ['inner', 'outer'].map((kind) => {
                const blob = svg('circle', { class: `rotatable blob ${kind} sphere-meter-${c}`, r: 0 });
                if (kind === 'inner') blob.setAttribute('fill', 'url(#blobGradient)');
                setPos(blob);
                this._sphereShapes.appendChild(blob);
                return blob;
            });
            this._blobs[c] = blobs;

            const control = el('div', `control column${channel.getElevation() < 0 ? ' below' : ''}`);
            control.id = `sphere-output-${c}`;
            this._controls[c] = control;
            control.dataset.channel = c;
            setPos(control);
            control.appendChild(el('div', 'label', channel.getID()));
            const buttons = el('div', 'buttons row');
            const button = (kind, text, onClick) => {
                const b = el('div', `button ${kind}`, text);
                b.id = `sphere-${kind}-${c}`;
                b.addEventListener('click', (e) => { e.stopPropagation(); onClick(e); });
                buttons.appendChild(b);
                return b;
            };
            if (channel.getGroup()) {
                button('group', A.getChannelGroupID(channel.getGroup()), (e) => {
                    const lit = this.track.solo[c];
                    this.setChannelGroupSolo({ output: c, append: e.shiftKey, state: !lit });
                });
            }
            button('solo', 'S', (e) => {
                const state = !this.track.solo[c];
                if (e.altKey) this.setChannelGroupSolo({ output: c, append: e.shiftKey, state });
                else this.setChannelSolo({ output: c, append: e.shiftKey, state });
            });
            button('mute', 'M', (e) => {
                const state = !this.track.mute[c];
                if (e.altKey) this.setChannelGroupMute({ output: c, state });
                else this.setChannelMute({ output: c, state });
            });
            if (channel.isLFE() && channel.isFilterActive()) {
                const f = button('filter', 'LPF', () => this.toggleChannelFilter({ output: c }));
                f.classList.toggle('active', channel.isFilterEnabled());
            }
            control.appendChild(buttons);
            controls.appendChild(control);
        });
        this._showChannelButtons();
        this.onResize();
    }

    _drawMeridians() {
        if (!this._meridians?.length || !this._sphereSize) return;
        const { w, h, R } = this._sphereSize;
        const a = this.Tween.transitionTo3D.get();
        for (const path of this._meridians) {
            const lowest = Number(path.dataset.lowest);
            const m = ((a < 0.5 ? 90 : 90 - lowest) * Math.PI) / 180;
            const x0 = Math.round(w / 2 + R * Math.sin(m));
            const y0 = Math.round(h / 2 + R * Math.cos(m));
            path.setAttribute('d', `M ${x0} ${y0} A ${Math.round(R)} ${Math.round(R)} 0 0 1 ${Math.round(w / 2)} ${Math.round(h / 2 + R)}`);
        }
    }

    onResize() {
        const drawing = document.getElementById('sphere-3d');
        const controls = document.getElementById('sphere-controls');
        if (!drawing || !controls) return;
        const w = drawing.clientWidth;
        const h = drawing.clientHeight;
        const R = (Math.min(w, h) * this._UI.scale) / 2;
        this._sphereSize = { w, h, R };
        controls.style.setProperty('--radius', `${R}px`);
        drawing.style.setProperty('--radius', `${R}px`);
        for (const circle of this._parallels ?? []) {
            circle.setAttribute('cx', w / 2);
            circle.setAttribute('cy', h / 2);
            circle.setAttribute('r', Number(circle.dataset.relativeRadius) * R);
        }
        for (const blobs of this._blobs ?? []) for (const b of blobs ?? []) { b.setAttribute('cx', w / 2); b.setAttribute('cy', h / 2); }
        this._headMarker?.setAttribute('r', 0.03 * Math.min(w, h));
        this._headMarker?.setAttribute('cx', w / 2);
        this._headMarker?.setAttribute('cy', h / 2);
        this._drawMeridians();
        this.setMeterValues(this.lastData?.inPeaks ?? [], this.lastData?.outPeaks ?? []);
    }

    // --- Meters ----------------------------------------------------------------------------

    createMeters() {
        const n = this.track.numInputChannels;
        for (const t of this.Tween.peaks) t.tween.stop();
        this.Tween.peaks = Array.from({ length: n }, (_, c) => new Tweenable(this.Tween.group, {
            value: null, duration: 500, easing: Easing.Linear.In,
            onUpdate: () => this._updateBlob(c),
        }));
        this.resetMeterValues();
        this.lastData = { inPeaks: new Array(32).fill(0), outPeaks: [0, 0], limiterState: false, headTracker: this.lastData?.headTracker };
        this.setMeterValues(this.lastData.inPeaks, this.lastData.outPeaks);
    }

    resetMeterValues() {
        this.data.inPeaks = new Array(this.track.numInputChannels).fill(0);
        this.data.outPeaks = [0, 0];
    }

    _channelRelativeGain(channel) {
        return channel.getLinearGain() / Math.pow(10, A.getDefaultChannelGain(channel.type) / 20);
    }

    getSphereMeterValue(c) {
        const v = this.Tween.peaks[c]?.get() ?? 0;
        const channel = this.track.layout?.getChannel(c);
        if (!channel || !(v > SIGNAL_THRESHOLD) || !this.track.isChannelActive(c) || !this._playing?.[c]) return 0;
        return blobRadius(v, this._channelRelativeGain(channel));
    }

    // Blob sizes follow the animation clock; the element writes wait for the next display frame
    // so that a 10 ms clock never writes more often than the screen shows.
    _updateBlob(c) {
        if (!this._blobs?.[c]) return;
        this._dirtyBlobs ??= new Set();
        this._dirtyBlobs.add(c);
        if (this._blobFrame) return;
        this._blobFrame = requestAnimationFrame(() => {
            this._blobFrame = undefined;
            const R = this._sphereSize?.R ?? 0;
            for (const channel of this._dirtyBlobs) {
                const blobs = this._blobs?.[channel];
                if (!blobs) continue;
                // Percent of the sphere's radius, so blobs keep their size relative to the drawing.
                const percent = this.getSphereMeterValue(channel);
                if (blobs.percent === percent && blobs.R === R) continue;
                blobs.percent = percent;
                blobs.R = R;
                for (const b of blobs) {
                    b.setAttribute('r', (percent / 100) * R);
                    b.dataset.percent = percent;
                }
            }
            this._dirtyBlobs.clear();
        });
    }

    _drawMeter(ctx, px, { x, y, wd, ht, v, active, hold }) {
        const level = Math.max(-90, 20 * Math.log10(v));
        const bottom = y + ht / 2;
        const barHeight = Math.max(2 * px, ht * Math.min(1, meterFraction(level)));
        let fill;
        if (active) {
            const key = `${bottom}/${ht}`;
            this._gradients ??= new Map();
            fill = this._gradients.get(key);
            if (!fill) {
                fill = ctx.createLinearGradient(0, bottom, 0, y - ht / 2);
                fill.addColorStop(clamp(meterFraction(-60), 0, 1), 'rgb(20, 60, 23)');
                fill.addColorStop(clamp(meterFraction(-24), 0, 1), 'rgb(140, 203, 42)');
                fill.addColorStop(clamp(meterFraction(-18), 0, 1), 'rgb(255, 202, 50)');
                fill.addColorStop(clamp(meterFraction(-12), 0, 1), 'rgb(255, 120, 30)');
                this._gradients.set(key, fill);
            }
        } else {
            fill = 'rgba(235, 118, 11, 0.33)';
        }
        ctx.fillStyle = fill;
        ctx.fillRect(x - wd / 2, bottom - barHeight, wd, barHeight);
        const holdLevel = Math.max(-90, 20 * Math.log10(hold));
        const holdHeight = Math.max(2 * px, ht * Math.min(1, meterFraction(holdLevel)));
        ctx.fillStyle = hold > 1 ? 'rgb(255, 0, 0)' : fill;
        ctx.fillRect(x - wd / 2 - 0.1 * px, bottom - holdHeight - 2.5 * px, wd + 0.2 * px, 2.5 * px);
        return { barHeight, holdHeight };
    }

    setMeterValues(inPeaks = [], outPeaks = []) {
        const canvas = document.getElementById('meters');
        const ctx = canvas?.getContext('2d');
        if (!ctx) return;
        const layout = this.track.layout;
        const size = layout?.size() ?? 0;
        const now = performance.now();
        for (let i = 0; i < size && i < inPeaks.length; ++i) {
            const value = Number(inPeaks[i]) || 0;
            this.data.inPeaks[i] = Math.max(this.data.inPeaks[i] ?? 0, value);
            const t = this.Tween.peaks[i];
            if (t && (t.value === null || value > t.value)) {
                t.tween.stop();
                t.value = value;
                this._updateBlob(i);
                t.tween.to({ value: 0 }, 500).delay(100).startFromCurrentValues(now);
            }
        }
        for (let i = 0; i < 2; ++i) this.data.outPeaks[i] = Math.max(this.data.outPeaks[i] ?? 0, Number(outPeaks[i]) || 0);

        const W = canvas.width;
        const H = canvas.height;
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, W, H);
        if (!W || !H) return;
        ctx.setTransform(H, 0, 0, H, W / 2, H / 2);
        if (this._gradientSize !== `${W}x${H}`) {
            this._gradients = new Map();
            this._gradientSize = `${W}x${H}`;
        }
        const px = 1 / H;
        const aspect = W / H;
        this._meterGeometry = [];
        try {
            if (canvas.dataset.page === 'in') {
                const gw = 0.4 * aspect;
                const mw = gw / 20;
                const gap = (gw - 8 * mw) / 9;
                for (let i = 0; i < size; ++i) {
                    const g = Math.floor(i / 8);
                    const j = i % 8;
                    const gx = (g % 2 - 0.5) * (gw - 0.01 + (0.5 * aspect - gw) / 2);
                    const gy = (Math.floor(g / 2) - 0.5) * (0.4 + (0.5 - 0.4) / 2);
                    const x = (j / 8 - 0.5) * 8 * (mw + gap) + (mw + gap) / 2 + gx;
                    const v = Number(inPeaks[i]) || 0;
                    const m = { x, y: gy, wd: mw, ht: 0.4, v, active: this.track.isChannelActive(i), hold: this.data.inPeaks[i] ?? 0 };
                    this._meterGeometry.push({ ...m, ...this._drawMeter(ctx, px, m) });
                }
            } else {
                for (let i = 0; i < 2; ++i) {
                    const x = (i === 0 ? -1 : 1) * (0.075 + 0.05) / 2;
                    const m = { x, y: 0, wd: 0.075, ht: 0.8, v: Number(outPeaks[i]) || 0, active: true, hold: this.data.outPeaks[i] };
                    this._meterGeometry.push({ ...m, ...this._drawMeter(ctx, px, m) });
                }
                ctx.fillStyle = SCREEN_COLOUR;
                for (let k = 0; k < 15; ++k) {
                    const level = -6 * k;
                    const y = (0.5 - meterFraction(level)) * (0.8 - 4 * px) + px;
                    ctx.fillRect(-2 * 0.075 - 0.025, y, 0.025, 2 * px);
                }
                // The labels in device pixels: at a font size below one pixel WebKit rounds the
                // glyph advances to nothing, and the digits of "12" land on one another.
                ctx.setTransform(1, 0, 0, 1, 0, 0);
                ctx.font = `${0.1 * H}px EXEPixelPerfect`;
                ctx.textAlign = 'right';
                ctx.textBaseline = 'middle';
                const labels = [[0, '0'], [-6, '6'], [-12, '12'], [-18, '18'], [-24, '24'], [-36, '36'], [-90, '']];
                for (const [level, text] of labels) {
                    const y = (0.5 - meterFraction(level)) * (0.8 - 4 * px) + 2 * px;
                    ctx.fillText(text, W / 2 + (-2 * 0.075 - 2 * 0.025) * H, H / 2 + y * H);
                }
            }
        } catch (e) {
            // Levels are undefined until the first layout.
        }
        this._playing ??= [];
        for (let c = 0; c < size; ++c) {
            const control = this._controls?.[c];
            if (!control) continue;
            const v = Number(inPeaks[c]) || 0;
            const playing = this.track.isChannelActive(c) && v > SIGNAL_THRESHOLD;
            const over = playing && v > 1;
            if (this._playing[c] !== playing) control.classList.toggle('active', playing);
            if (control._over !== over) control.classList.toggle('over', over);
            control._over = over;
            this._playing[c] = playing;
            this._updateBlob(c);
        }
    }

    // --- Drawing ---------------------------------------------------------------------------

    onDraw() {
        const data = this.lastData ?? {};
        document.getElementById('limiter')?.classList.toggle('over', !!data.limiterState || !!this._limiterSeen);
        this._limiterSeen = false;
        this.setMeterValues(data.inPeaks ?? [], data.outPeaks ?? []);
        const head = data.headTracker;
        if (head && this._headMarker) {
            if (head.enabled) {
                this._headMarker.style.setProperty('--yaw', Number(head.yaw) || 0);
                this._headMarker.style.setProperty('--pitch', Number(head.pitch) || 0);
                this._headMarker.classList.toggle('dashed', Number(head.pitch) < 0);
                this._headMarker.classList.remove('display-none');
            } else {
                this._headMarker.classList.add('display-none');
            }
        }
    }
}

export const BRM = new BRMPlugin();
window.BRM = BRM;
const start = () => BRM.register();
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
