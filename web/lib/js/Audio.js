// Speaker-layout catalogue: channel types, path orders, layout families, generated rings and the
// default layout per channel count. Plain data and pure functions; no page or bridge access.
//
// Directions are in degrees: azimuth positive to the left (L = +30), 0 ahead, -180 behind;
// elevation positive upwards.

// --- Channel types ---------------------------------------------------------------------------

// [identifier, label, name, azimuth, elevation, partner identifier, group]
const TYPE_TABLE = [
    ['Left', 'L', 'Left', 30, 0, 'Right', 'Front'],
    ['Right', 'R', 'Right', -30, 0, 'Left', 'Front'],
    ['Center', 'C', 'Center', 0, 0, null, 'Front'],
    ['LFE', 'LFE', 'LFE', 0, -15, null, 'LFE'],
    ['LFE2', 'LFE2', 'LFE (2nd)', 0, 0, null, 'LFE'],
    ['LeftCenter', 'Lc', 'Left Center', 15, 0, 'RightCenter', 'Front'],
    ['RightCenter', 'Rc', 'Right Center', -15, 0, 'LeftCenter', 'Front'],
    ['LeftScreen', 'Lsc', 'Left Screen', 15, 0, 'RightScreen', 'Front'],
    ['RightScreen', 'Rsc', 'Right Screen', -15, 0, 'LeftScreen', 'Front'],
    ['LeftWide', 'Lw', 'Left Wide', 60, 0, 'RightWide', 'Front'],
    ['RightWide', 'Rw', 'Right Wide', -60, 0, 'LeftWide', 'Front'],
    ['Surround', 'S', 'Surround', 180, 0, null, 'Surround'],
    ['LeftSurround', 'Ls', 'Left Surround', 110, 0, 'RightSurround', 'Surround'],
    ['RightSurround', 'Rs', 'Right Surround', -110, 0, 'LeftSurround', 'Surround'],
    ['LeftSurround1', 'Ls1', 'Left Surround 1', 75, 0, 'RightSurround1', 'Surround'],
    ['RightSurround1', 'Rs1', 'Right Surround 1', -75, 0, 'LeftSurround1', 'Surround'],
    ['LeftSurround2', 'Ls2', 'Left Surround 2', 105, 0, 'RightSurround2', 'Surround'],
    ['RightSurround2', 'Rs2', 'Right Surround 2', -105, 0, 'LeftSurround2', 'Surround'],
    ['LeftSurroundSide', 'Lss', 'Left Surround Side', 90, 0, 'RightSurroundSide', 'Surround'],
    ['RightSurroundSide', 'Rss', 'Right Surround Side', -90, 0, 'LeftSurroundSide', 'Surround'],
    ['LeftSurroundRear', 'Lsr', 'Left Surround Rear', 135, 0, 'RightSurroundRear', 'Surround'],
    ['RightSurroundRear', 'Rsr', 'Right Surround Rear', -135, 0, 'LeftSurroundRear', 'Surround'],
    ['LeftSurroundRear1', 'Lsr1', 'Left Surround Rear 1', 120, 0, 'RightSurroundRear1', 'Surround'],
    ['RightSurroundRear1', 'Rsr1', 'Right Surround Rear 1', -120, 0, 'LeftSurroundRear1', 'Surround'],
    ['LeftSurroundRear2', 'Lsr2', 'Left Surround Rear 2', 145, 0, 'RightSurroundRear2', 'Surround'],
    ['RightSurroundRear2', 'Rsr2', 'Right Surround Rear 2', -145, 0, 'LeftSurroundRear2', 'Surround'],
    ['LeftCenterSurround', 'Lcs', 'Left Center Surround', 165, 0, 'RightCenterSurround', 'Surround'],
    ['RightCenterSurround', 'Rcs', 'Right Center Surround', -165, 0, 'LeftCenterSurround', 'Surround'],
    ['LeftTopFront', 'Ltf', 'Left Top Front', 45, 45, 'RightTopFront', 'Top'],
    ['CenterTopFront', 'Ctf', 'Center Top Front', 0, 45, null, 'Top'],
    ['RightTopFront', 'Rtf', 'Right Top Front', -45, 45, 'LeftTopFront', 'Top'],
    ['LeftTopSide', 'Lts', 'Left Top Side', 90, 45, 'RightTopSide', 'Top'],
    ['RightTopSide', 'Rts', 'Right Top Side', -90, 45, 'LeftTopSide', 'Top'],
    ['LeftTopMiddle', 'Ltm', 'Left Top Middle', 90, 45, 'RightTopMiddle', 'Top'],
    ['CenterTopMiddle', 'Ctm', 'Center Top Middle', 0, 90, null, 'Top'],
    ['RightTopMiddle', 'Rtm', 'Right Top Middle', -90, 45, 'LeftTopMiddle', 'Top'],
    ['LeftTopRear', 'Ltr', 'Left Top Rear', 135, 45, 'RightTopRear', 'Top'],
    ['CenterTopRear', 'Ctr', 'Center Top Rear', 180, 45, null, 'Top'],
    ['RightTopRear', 'Rtr', 'Right Top Rear', -135, 45, 'LeftTopRear', 'Top'],
    ['LeftOverheadFront', 'Lof', 'Left Overhead Front', 45, 45, 'RightOverheadFront', 'Top'],
    ['RightOverheadFront', 'Rof', 'Right Overhead Front', -45, 45, 'LeftOverheadFront', 'Top'],
    ['LeftOverheadRear', 'Lor', 'Left Overhead Rear', 135, 45, 'RightOverheadRear', 'Top'],
    ['RightOverheadRear', 'Ror', 'Right Overhead Rear', -135, 45, 'LeftOverheadRear', 'Top'],
    ['LeftBack', 'Lb', 'Left Back', 150, 0, 'RightBack', 'Surround'],
    ['RightBack', 'Rb', 'Right Back', -150, 0, 'LeftBack', 'Surround'],
    ['HeightLeft', 'HL', 'Height Left', 30, 30, 'HeightRight', 'Top'],
    ['HeightCenter', 'HC', 'Height Center', 0, 30, null, 'Top'],
    ['HeightRight', 'HR', 'Height Right', -30, 30, 'HeightLeft', 'Top'],
    ['HeightLeftSurround', 'HLs', 'Height Left Surround', 110, 30, 'HeightRightSurround', 'Top'],
    ['HeightRightSurround', 'HRs', 'Height Right Surround', -110, 30, 'HeightLeftSurround', 'Top'],
    ['Top', 'T', 'Top', 0, 90, null, 'Top'],
    ['CenterHeight', 'Ch', null, 0, 0, null, 'Front'],
    ['CenterTop', 'Ct', null, 0, 0, null, 'Top'],
    ['SurroundHeight', 'Sh', null, 0, 0, null, 'Surround'],
    ['FrontLeft', 'FL', 'Front Left', 30, 0, 'FrontRight', 'Front'],
    ['FrontRight', 'FR', 'Front Right', -30, 0, 'FrontLeft', 'Front'],
    ['FrontCenter', 'FC', 'Front Center', 0, 0, null, 'Front'],
    ['BackLeft', 'BL', 'Back Left', 135, 0, 'BackRight', 'Surround'],
    ['BackRight', 'BR', 'Back Right', -135, 0, 'BackLeft', 'Surround'],
    ['FrontLeftCenter', 'FLc', 'Front Left Center', 15, 0, 'FrontRightCenter', 'Front'],
    ['FrontRightCenter', 'FRc', 'Front Right Center', -15, 0, 'FrontLeftCenter', 'Front'],
    ['BackCenter', 'BC', 'Back Center', 180, 0, null, 'Surround'],
    ['SideLeft', 'SiL', 'Side Left', 90, 0, 'SideRight', 'Surround'],
    ['SideRight', 'SiR', 'Side Right', -90, 0, 'SideLeft', 'Surround'],
    ['TopFrontLeft', 'TpFL', 'Top Front Left', 30, 45, 'TopFrontRight', 'Top'],
    ['TopFrontRight', 'TpFR', 'Top Front Right', -30, 45, 'TopFrontLeft', 'Top'],
    ['TopFrontCenter', 'TpFC', 'Top Front Center', 0, 45, null, 'Top'],
    ['TopCenter', 'TpC', 'Top Center', 0, 90, null, 'Top'],
    ['TopBackLeft', 'TpBL', 'Top Back Left', 135, 45, 'TopBackRight', 'Top'],
    ['TopBackRight', 'TpBR', 'Top Back Right', -135, 45, 'TopBackLeft', 'Top'],
    ['TopSideLeft', 'TpSiL', 'Top Side Left', 90, 45, 'TopSideRight', 'Top'],
    ['TopSideRight', 'TpSiR', 'Top Side Right', -90, 45, 'TopSideLeft', 'Top'],
    ['TopBackCenter', 'TpBC', 'Top Back Center', 180, 45, null, 'Top'],
    ['BottomFrontCenter', 'BtFC', 'Bottom Front Center', 0, -30, null, 'Bottom'],
    ['BottomFrontLeft', 'BtFL', 'Bottom Front Left', 30, -30, 'BottomFrontRight', 'Bottom'],
    ['BottomFrontRight', 'BtFR', 'Bottom Front Right', -30, -30, 'BottomFrontLeft', 'Bottom'],
];

export const ChannelType = { Unknown: 0 };
TYPE_TABLE.forEach((row, i) => { ChannelType[row[0]] = i + 1; });
ChannelType.NumChannels = TYPE_TABLE.length + 1;
ChannelType.Custom = ChannelType.NumChannels + 1;
Object.freeze(ChannelType);

export const ChannelGroupType = Object.freeze({
    Unknown: 0, Front: 1, LFE: 2, Surround: 3, Top: 4, Bottom: 5, NumChannelGroups: 6, Custom: 100,
});
const GROUP_IDS = ['', 'Frt', 'LFE', 'Srd', 'Top', 'Btm'];
const GROUP_NAMES = ['', 'Front', 'LFE', 'Surround', 'Top', 'Bottom'];

const TYPE_BY_LABEL = new Map(TYPE_TABLE.map((row, i) => [row[1], i + 1]));
const typeRow = (type) => (type >= 1 && type <= TYPE_TABLE.length ? TYPE_TABLE[type - 1] : null);
const isCustomType = (type) => type >= ChannelType.Custom;

export function getChannelTypeForLabel(label) {
    return TYPE_BY_LABEL.get(label) ?? ChannelType.Unknown;
}

// The short label shown on the page ("Lss"); custom channels are numbered from 1.
export function getChannelID(type) {
    if (isCustomType(type)) return String(type - ChannelType.Custom + 1);
    return typeRow(type)?.[1] ?? '';
}

export function getChannelName(type) {
    if (isCustomType(type)) return String(type - ChannelType.Custom + 1);
    return typeRow(type)?.[2] ?? '';
}

export function getChannelSibling(type) {
    const partner = typeRow(type)?.[5];
    return partner ? ChannelType[partner] : undefined;
}

export function getDefaultChannelGroup(type) {
    const group = typeRow(type)?.[6];
    return group ? ChannelGroupType[group] : undefined;
}

export function getDefaultChannelDirection(type) {
    const row = typeRow(type);
    return row ? { azimuth: row[3], elevation: row[4] } : undefined;
}

export function getChannelGroupID(group) { return GROUP_IDS[group] ?? ''; }
export function getChannelGroupName(group) { return GROUP_NAMES[group] ?? ''; }

export function getDefaultChannelGain(type) {
    return type === ChannelType.LFE || type === ChannelType.LFE2 ? 10 : 0;
}

// --- Directions ------------------------------------------------------------------------------

export const MIN_ELEVATION = -45;
export const MAX_ELEVATION = 90;

// Every azimuth from -540 upwards lands in [-180, 180); 180 becomes -180.
export function wrapAzimuth(a) {
    return ((a + 180 + 360) % 360) - 180;
}

const clampNumber = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export class PolarCoordinates {
    constructor({ azimuth = 0, elevation = 0 } = {}) {
        this.azimuth = wrapAzimuth(Number(azimuth) || 0);
        this.elevation = clampNumber(Number(elevation) || 0, MIN_ELEVATION, MAX_ELEVATION);
        this.sign = NaN;
    }

    clone() {
        const c = new PolarCoordinates();
        Object.assign(c, this);
        return c;
    }

    setAzimuth(a) { this.azimuth = wrapAzimuth(a); }
    setElevation(e) { this.elevation = clampNumber(e, MIN_ELEVATION, MAX_ELEVATION); }

    // A linked channel stays on its own side: crossing the median plane stops at 0 (front half)
    // or at 180 with the channel's own sign (rear half).
    changeAzimuth(offset) {
        const step = Math.trunc(offset);
        if (step === 0) return;
        const next = wrapAzimuth(this.azimuth + step);
        if (!Number.isNaN(this.sign) && this.sign !== 0 && Math.sign(next) === -this.sign) {
            this.azimuth = Math.abs(next) < 90 ? 0 : this.sign * 180;
        } else {
            this.azimuth = next;
        }
    }

    changeElevation(offset) {
        const step = Math.trunc(offset);
        if (step === 0) return;
        this.setElevation(this.elevation + step);
    }

    lockSign() { this.sign = Math.sign(this.azimuth); }
    unlockSign() { this.sign = NaN; }
}

// --- LFE low-pass ----------------------------------------------------------------------------

export class Filter {
    constructor({ enabled = true, value = 120, min = 50, max = 200 } = {}) {
        this.enabled = enabled;
        this.cutoff = { value, min, max };
    }
    // max + 1 stands for "no cutoff": the filter is then inactive.
    setCutoffFrequency(v) { this.cutoff.value = clampNumber(v, this.cutoff.min, this.cutoff.max + 1); }
    changeCutoffFrequency(offset) { this.setCutoffFrequency(this.cutoff.value + offset); }
    isActive() { return this.cutoff.value <= this.cutoff.max; }
    isEnabled() { return this.enabled && this.isActive(); }
    toggle() { this.enabled = !this.enabled; return this.isEnabled(); }
}

// --- Channel ---------------------------------------------------------------------------------

function groupFromDirection({ azimuth, elevation }) {
    if (elevation > 15) return ChannelGroupType.Top;
    if (elevation < -15) return ChannelGroupType.Bottom;
    return Math.abs(azimuth) < 75 ? ChannelGroupType.Front : ChannelGroupType.Surround;
}

export class Channel {
    constructor({ type = ChannelType.Unknown, name, azimuth, elevation, coordinates, gain, group } = {}) {
        this.type = type;
        if (name !== undefined) this.name = name;
        if (azimuth !== undefined || elevation !== undefined) {
            this.coordinates = new PolarCoordinates({ azimuth, elevation });
        } else if (coordinates) {
            this.coordinates = new PolarCoordinates(coordinates);
        } else {
            this.coordinates = new PolarCoordinates(getDefaultChannelDirection(type) ?? {});
        }
        this.sibling = { type: getChannelSibling(type), index: undefined };
        this.group = group ?? getDefaultChannelGroup(type) ?? groupFromDirection(this.coordinates);
        // A given 0 dB counts as absent, so LFE channels always start at their +10 dB.
        this.gain = gain || getDefaultChannelGain(type);
        if (this.group === ChannelGroupType.LFE) this.filter = new Filter();
    }

    getID() { return this.name ?? getChannelID(this.type); }
    getName() { return this.name ?? getChannelName(this.type); }
    getGroup() { return this.group; }
    isLFE() { return this.group === ChannelGroupType.LFE; }
    getLinearGain() { return Math.pow(10, this.gain / 20); }
    setLinearGain(v) { this.gain = 20 * Math.log10(v); }
    setGain(db) { this.gain = clampNumber(db, -24, 24); }
    changeGain(offset) { this.gain = clampNumber(this.gain + offset, -24, 24); }
    getFilterCutoffFrequency() { return this.filter ? this.filter.cutoff.value : 0; }
    setFilterCutoffFrequency(v) { this.filter?.setCutoffFrequency(v); }
    changeFilterCutoffFrequency(offset) { this.filter?.changeCutoffFrequency(offset); }
    isFilterEnabled() { return this.filter ? this.filter.isEnabled() : false; }
    isFilterActive() { return this.filter ? this.filter.isActive() : false; }
    setFilterEnabled(flag) { if (this.filter) this.filter.enabled = !!flag; }
    toggleFilter() { return this.filter ? this.filter.toggle() : false; }
    getAzimuth() { return this.coordinates.azimuth; }
    getElevation() { return this.coordinates.elevation; }
    getCoordinates() { return this.coordinates; }
    hasDefaultSibling() { return this.sibling.type !== undefined; }
    isDefaultSibling(channel) { return this.sibling.type !== undefined && channel.type === this.sibling.type; }
    hasSiblingIndex() { return Number.isInteger(this.sibling.index) && this.sibling.index >= 0; }
    getSiblingIndex() { return this.sibling.index; }
    setSiblingIndex(i) {
        if (Number.isInteger(i) && i >= 0) {
            this.sibling.index = i;
            this.coordinates.lockSign();
        } else {
            this.sibling.index = undefined;
            this.coordinates.unlockSign();
        }
    }
}

// --- Path orders -----------------------------------------------------------------------------

export const PathOrderType = Object.freeze({
    Unknown: 0, SMPTE: 1, ITU: 1, Dolby: 2, Film: 3, DTS: 4, LRC: 5, LCR: 6, PW: 7, CW: 8, CCW: 9,
    NumPathOrders: 10, Custom: 11,
});
const ORDER_NAMES = ['Default', 'SMPTE', 'Dolby', 'Film', 'DTS', 'LRC', 'LCR', 'PW', 'CW', 'CCW', 'Default', 'Custom'];

export function getPathOrderName(type) {
    if (type >= PathOrderType.Custom) return 'Custom';
    return ORDER_NAMES[type] ?? 'Default';
}

const labels = (text) => text.split(' ').map((l) => {
    const t = TYPE_BY_LABEL.get(l);
    if (t === undefined) throw new Error(`unknown channel label ${l}`);
    return t;
});

const ORDER_LISTS = {
    [PathOrderType.SMPTE]: labels('L R Lc Rc Lw Rw C LFE S Ls Rs Lss Rss Lsr Rsr Lts Rts'),
    [PathOrderType.Dolby]: labels('L R C LFE Ls Rs Lss Rss Lsr Rsr Lsr1 Rsr1 Lsr2 Rsr2 Lw Rw Ltf Rtf Lts Rts Ltm Rtm Lof Rof Lor Ror Ltr Rtr'),
    [PathOrderType.Film]: labels('L C R Lw Rw Ls Rs S Lss Rss Lsr Rsr Lsr1 Rsr1 Lsr2 Rsr2 LFE Ltf Rtf Lts Rts Ltm Rtm Lof Rof Lor Ror Ltr Rtr'),
    [PathOrderType.DTS]: labels('L R Ls Rs C LFE'),
    [PathOrderType.LRC]: labels('L R C LFE Lw Rw Ls Rs S Lss Rss Lsr Rsr Ltf Rtf Ltm Rtm Ltr Rtr'),
    [PathOrderType.LCR]: labels('L C R Ls Rs S Lss Rss Lsr Rsr LFE Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr'),
};

export class PathOrder {
    // A custom order carries its own list: the channel types in the user's sequence.
    constructor(type = PathOrderType.Unknown, channelTypes) {
        this.type = Number(type) || PathOrderType.Unknown;
        this.channelTypes = this.isCustom()
            ? (Array.isArray(channelTypes) ? channelTypes.map(Number) : [])
            : (ORDER_LISTS[this.type] ?? []);
    }
    getName() { return getPathOrderName(this.type); }
    isDefault() { return this.type === PathOrderType.Unknown; }
    isCustom() { return this.type >= PathOrderType.Custom; }
    position(type) { return this.channelTypes.indexOf(type); }
    compare(a, b) { return this.position(a.type) - this.position(b.type); }
}

// --- Layouts ---------------------------------------------------------------------------------

// Standard layouts in value order from 1. Channels by label; "[a]" or "[a,e]" replaces the default
// direction; "+LFE" means the layout has an LFE that the list leaves out.
const O = PathOrderType;
const STANDARD = [
    ['Mono', 'Mono', 1, 'C', [O.Unknown]],
    ['StereoNarrow', 'Stereo Narrow', 2, 'Lc Rc', [O.Unknown]],
    ['Stereo', 'Stereo', 2, 'L R', [O.Unknown]],
    ['StereoWide', 'Stereo Wide', 2, 'Lw Rw', [O.Unknown]],
    ['_2_1', '2.1', 3, 'L R LFE', [O.Unknown]],
    ['_2_0_S', '2.0+S', 3, 'L R S', [O.Unknown]],
    ['_3_0', '3.0', 3, 'L R C', [O.SMPTE, O.Film]],
    ['_3_1', '3.1', 4, 'L R C +LFE', [O.SMPTE, O.Film]],
    ['_4_0', '4.0', 4, 'L R C S', [O.LRC, O.LCR]],
    ['_4_1', '4.1', 5, 'L R C S +LFE', [O.Unknown]],
    ['_5_0', '5.0', 5, 'L C R Ls Rs', [O.SMPTE, O.Film, O.DTS]],
    ['_4_0_2_A', '4.0.2 A', 6, 'L R Ls[135] Rs[-135] Ltm Rtm', [O.Unknown]],
    ['_4_0_2_B', '4.0.2 B', 6, 'L R Ls[135] Rs[-135] Ltf Rtf', [O.Unknown]],
    ['_5_1', '5.1', 6, 'L C R Ls Rs +LFE', [O.SMPTE, O.Film, O.DTS]],
    ['_6_0', '6.0', 6, 'L C R Ls Rs S', [O.LRC, O.LCR]],
    ['_4_1_2_A', '4.1.2 A', 7, 'L R Ls[135] Rs[-135] LFE Ltm Rtm', [O.Unknown]],
    ['_4_1_2_B', '4.1.2 B', 7, 'L R Ls[135] Rs[-135] LFE Ltf Rtf', [O.Unknown]],
    ['_5_0_2_A', '5.0.2 A', 7, 'L R C Ls Rs Ltm Rtm', [O.Dolby, O.Film]],
    ['_5_0_2_B', '5.0.2 B', 7, 'L R C Ls Rs Ltf Rtf', [O.Dolby, O.Film]],
    ['_6_1', '6.1', 7, 'L C R Ls Rs S LFE', [O.SMPTE, O.Film]],
    ['_7_0', '7.0', 7, 'L C R Lss Rss Lsr Rsr', [O.SMPTE, O.Film]],
    ['_4_0_4', '4.0.4', 8, 'L R Ls[135] Rs[-135] Ltf Rtf Ltr Rtr', [O.Unknown]],
    ['_5_1_2_A', '5.1.2 A', 8, 'L R C Ls Rs Ltm Rtm +LFE', [O.Dolby, O.Film]],
    ['_5_1_2_B', '5.1.2 B', 8, 'L R C Ls Rs Ltf Rtf +LFE', [O.Dolby, O.Film]],
    ['_6_0_2_A', '6.0.2 A', 8, 'L R Lss Rss Lsr[150] Rsr[-150] Ltm Rtm', [O.Unknown]],
    ['_6_0_2_B', '6.0.2 B', 8, 'L R Lss Rss Lsr[150] Rsr[-150] Ltf Rtf', [O.Unknown]],
    ['_7_1', '7.1', 8, 'L C R Lss Rss Lsr Rsr +LFE', [O.SMPTE, O.Film]],
    ['_8_0', '8.0', 8, 'L C R Lss Rss Lsr Rsr S', [O.SMPTE, O.Film]],
    ['_4_1_4', '4.1.4', 9, 'L R Ls[135] Rs[-135] Ltf Rtf Ltr Rtr +LFE', [O.Unknown]],
    ['_5_0_4', '5.0.4', 9, 'L R C Ls Rs Ltf Rtf Ltr Rtr', [O.Dolby, O.Film]],
    ['_6_1_2_A', '6.1.2 A', 9, 'L R Lss Rss Lsr[150] Rsr[-150] Ltm Rtm +LFE', [O.Unknown]],
    ['_6_1_2_B', '6.1.2 B', 9, 'L R Lss Rss Lsr[150] Rsr[-150] Ltf Rtf +LFE', [O.Unknown]],
    ['_7_0_2_A', '7.0.2 A', 9, 'L C R Lss Rss Lsr[150] Rsr[-150] Lts Rts', [O.Dolby, O.Film]],
    ['_7_0_2_B', '7.0.2 B', 9, 'L C R Lss Rss Lsr[150] Rsr[-150] Ltf Rtf', [O.Dolby, O.Film]],
    ['_8_1', '8.1', 9, 'L C R Lss Rss Lsr Rsr S +LFE', [O.SMPTE, O.Film]],
    ['_9_0', '9.0', 9, 'L C R Lw Rw Lss Rss Lsr Rsr', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_5_1_4', '5.1.4', 10, 'L R C Ls Rs Ltf Rtf Ltr Rtr +LFE', [O.Dolby, O.Film]],
    ['_6_0_4', '6.0.4', 10, 'L R Lss Rss Lsr[150] Rsr[-150] Ltf Rtf Ltr Rtr', [O.Unknown]],
    ['_7_1_2_A', '7.1.2 A', 10, 'L C R Lss Rss Lsr[150] Rsr[-150] Lts Rts +LFE', [O.Dolby, O.Film]],
    ['_7_1_2_B', '7.1.2 B', 10, 'L C R Lss Rss Lsr[150] Rsr[-150] Ltf Rtf +LFE', [O.Dolby, O.Film]],
    ['_9_1', '9.1', 10, 'L C R Lw Rw Lss Rss Lsr Rsr +LFE', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_7_0_4', '7.0.4', 11, 'L R C Lss Rss Lsr Rsr Ltf Rtf Ltr Rtr', [O.Dolby, O.Film]],
    ['_9_0_2_A', '9.0.2 A', 11, 'L R C Lw Rw Lss Rss Lsr Rsr Ltm Rtm', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_9_0_2_B', '9.0.2 B', 11, 'L R C Lw Rw Lss Rss Lsr Rsr Ltf Rtf', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_7_1_4', '7.1.4', 12, 'L R C Lss Rss Lsr Rsr Ltf Rtf Ltr Rtr +LFE', [O.Dolby, O.Film]],
    ['_9_1_2_A', '9.1.2 A', 12, 'L R C Lw Rw Lss Rss Lsr Rsr Ltm Rtm +LFE', [O.Dolby, O.Film]],
    ['_9_1_2_B', '9.1.2 B', 12, 'L R C Lw Rw Lss Rss Lsr Rsr Ltf Rtf +LFE', [O.Dolby, O.Film]],
    ['_7_0_6', '7.0.6', 13, 'L R C Lss Rss Lsr Rsr Ltf Rtf Ltm Rtm Ltr Rtr', [O.Dolby, O.Film]],
    ['_9_0_4', '9.0.4', 13, 'L R C Lss Rss Lsr Rsr Lw Rw Ltf Rtf Ltr Rtr', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_7_1_6', '7.1.6', 14, 'L R C Lss Rss Lsr Rsr Ltf Rtf Ltm Rtm Ltr Rtr +LFE', [O.Dolby, O.Film]],
    ['_9_1_4', '9.1.4', 14, 'L R C Lss Rss Lsr Rsr Lw Rw Ltf Rtf Ltr Rtr +LFE', [O.Dolby, O.Film, O.LRC, O.LCR]],
    ['_9_0_6', '9.0.6', 15, 'L R C Lss Rss Lsr Rsr Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr', [O.Dolby, O.Film]],
    ['_9_1_6', '9.1.6', 16, 'L R C Lss Rss Lsr Rsr Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr +LFE', [O.Dolby, O.Film]],
    ['_11_0_8', '11.0.8', 19, 'L R C Lss Rss Lsr[150] Rsr[-150] Lw Rw Lsr1 Rsr1 Ltf[30,30] Rtf[-30,30] Lof Rof Lor Ror Ltr[150,30] Rtr[-150,30]', [O.Dolby, O.Film]],
    ['_11_1_8', '11.1.8', 20, 'L R C Lss Rss Lsr[150] Rsr[-150] Lw Rw Lsr1 Rsr1 Ltf[30,30] Rtf[-30,30] Lof Rof Lor Ror Ltr[150,30] Rtr[-150,30] +LFE', [O.Dolby, O.Film]],
];

const AURO = [
    ['Auro_2_0_2', '2.0+2H', 4, 'L R HL HR'],
    ['Auro_2_1_2', '2.1+2H', 5, 'L R LFE HL HR'],
    ['Auro_3_0_2', '3.0+2H', 5, 'L R C HL HR'],
    ['Auro_3_1_2', '3.1+2H', 6, 'L R C LFE HL HR'],
    ['Auro_4_0_2', '222', 6, 'L R Ls Rs HL HR'],
    ['Auro_4_1_2', '222', 7, 'L R LFE Ls Rs HL HR'],
    ['Auro_4_0_4', '8.0', 8, 'L R Ls Rs HL HR HLs HRs'],
    ['Auro_4_1_4', '8.1', 9, 'L R LFE Ls Rs HL HR HLs HRs'],
    ['Auro_4_0_4_T', '10.0 -C', 9, 'L R Ls Rs HL HR T HLs HRs'],
    ['Auro_4_1_4_T', '10.1 -C', 10, 'L R LFE Ls Rs HL HR T HLs HRs'],
    ['Auro_4_0_5_T', '11.0 -C', 10, 'L R Ls Rs HL HR HC T HLs HRs'],
    ['Auro_4_1_5_T', '11.1 -C', 11, 'L R LFE Ls Rs HL HR HC T HLs HRs'],
    ['Auro_5_0_2', '5.0+2H', 7, 'L R C Ls Rs HL HR'],
    ['Auro_5_1_2', '5.1+2H', 8, 'L R C LFE Ls Rs HL HR'],
    ['Auro_5_0_4', '9.0', 9, 'L R C Ls Rs HL HR HLs HRs'],
    ['Auro_5_1_4', '9.1', 10, 'L R C LFE Ls Rs HL HR HLs HRs'],
    ['Auro_5_0_4_T', '10.0', 10, 'L R C Ls Rs HL HR T HLs HRs'],
    ['Auro_5_1_4_T', '10.1', 11, 'L R C LFE Ls Rs HL HR T HLs HRs'],
    ['Auro_5_0_5', '11.0 -T', 10, 'L R C Ls Rs HL HR HC HLs HRs'],
    ['Auro_5_1_5', '11.1 -T', 11, 'L R C LFE Ls Rs HL HR HC HLs HRs'],
    ['Auro_5_0_5_T', '11.0', 11, 'L R C Ls Rs HL HR HC T HLs HRs'],
    ['Auro_5_1_5_T', '11.1', 12, 'L R C LFE Ls Rs HL HR HC T HLs HRs'],
    ['Auro_6_0_4', '7.0+4H -C', 10, 'L R Ls[90] Rs[-90] Lb Rb HL HR HLs HRs'],
    ['Auro_6_1_4', '7.1+4H -C', 11, 'L R LFE Ls[90] Rs[-90] Lb Rb HL HR HLs HRs'],
    ['Auro_6_0_5_T', '13.0 -C', 12, 'L R Ls[90] Rs[-90] Lb Rb HL HR HC T HLs HRs'],
    ['Auro_6_1_5_T', '13.1 -C', 13, 'L R LFE Ls[90] Rs[-90] Lb Rb HL HR HC T HLs HRs'],
    ['Auro_7_0_5', '13.0 -T', 12, 'L R C Ls[90] Rs[-90] Lb Rb HL HR HC HLs HRs'],
    ['Auro_7_1_5', '13.1 -T', 13, 'L R C LFE Ls[90] Rs[-90] Lb Rb HL HR HC HLs HRs'],
    ['Auro_7_0_2', '7.0+2H', 9, 'L R C Ls[90] Rs[-90] Lb Rb HL HR'],
    ['Auro_7_1_2', '7.1+2H', 10, 'L R C LFE Ls[90] Rs[-90] Lb Rb HL HR'],
    ['Auro_7_0_4', '7.0+4H', 11, 'L R C Ls[90] Rs[-90] Lb Rb HL HR HLs HRs'],
    ['Auro_7_1_4', '7.1+4H', 12, 'L R C LFE Ls[90] Rs[-90] Lb Rb HL HR HLs HRs'],
    ['Auro_7_0_5_T', '13.0', 13, 'L R C Ls[90] Rs[-90] Lb Rb HL HR HC T HLs HRs'],
    ['Auro_7_1_5_T', '13.1', 14, 'L R C LFE Ls[90] Rs[-90] Lb Rb HL HR HC T HLs HRs'],
];

// Rooms measured by partners: one custom channel per direction [azimuth, elevation].
const ROOMS = {
    Quillam_Room1: [[-90, 90], [120, 44], [180, 44], [-120, 44], [-60, 44], [0, 44], [60, 44], [110, 7], [150, 7], [-170, 7], [-130, 7], [-90, 7], [-50, 7], [-10, 7], [30, 7], [70, 7], [130, -26], [170, -26], [-150, -26], [-110, -26], [-70, -26], [-30, -26], [10, -26], [50, -26], [90, -26]],
    Dravel_GD40: [[28, 10], [-28, 10], [67, 10], [-66, 10], [114, 11], [-113, 11], [157, 11], [-158, 11], [45, 32], [-45, 30], [88, 33], [-91, 28], [134, 33], [-136, 34], [-2, 32], [178, 33], [80, 58], [-100, 56], [-10, 63], [-170, 63], [60, -10], [-60, -9], [124, -10], [-124, -9], [0, -12], [-180, -12], [50, -20], [-48, -20], [-132, -20], [131, -20]],
    Dravel_BS04: [[30, 0], [-30, 0], [45, 0], [-45, 0], [90, 0], [-90, 0], [135, 0], [-135, 0], [0, 0], [-180, 0], [60, 35], [-60, 35], [120, 35], [-120, 35], [0, 35], [-180, 35], [45, 72], [-45, 72], [135, 72], [-135, 72], [60, -20], [-60, -20], [124, -20], [-124, -20], [0, -17], [-180, -19]],
    Pelmont_Studio1: [[0, -5], [-40, -5], [-80, -5], [-120, -5], [-160, -5], [160, -5], [120, -5], [80, -5], [40, -5], [-20, 26], [-60, 26], [-100, 26], [-140, 26], [180, 26], [140, 26], [100, 26], [60, 26], [20, 26], [0, 57], [-72, 57], [-144, 57], [144, 57], [72, 57], [90, 90]],
    Pelmont_Studio4: [[0, 0], [-47, 0], [-83, 0], [-117, 0], [-157, 0], [158, 0], [117, 0], [84, 0], [45, 0], [-20, 32], [-63, 31], [-100, 31], [-138, 31], [180, 31], [141, 31], [102, 31], [60, 31], [20, 32], [0, 60], [-71, 58], [-134, 58], [135, 59], [71, 59], [90, 90]],
    Pelmont_Lanthe: [[25, 0], [0, 0], [-23, 0], [-38, 0], [-77, 0], [-117, 0], [-150, 0], [151, 0], [117, 0], [78, 0], [40, 0], [15, 21], [-15, 21], [-54, 25], [-100, 29], [-136, 22], [180, 28], [138, 22], [100, 30], [53, 25], [9, 57], [-70, 62], [-130, 61], [124, 58], [70, 63], [90, 84]],
};

// Other named layouts: [value, identifier, name, size, channels].
const NAMED = [
    [2000, 'Varnholt_11_1_4', '11.1.4', 16, 'L R C LFE WL=Lw[60] WR=Rw[-60] SL=Lss SR=Rss LS=Ls[135] RS=Rs[-135] TR=Ltf TL=Rtf LC=Lc RC=Rc TRL=Ltr TRR=Rtr'],
    [3000, 'Quillam_Room1', 'Multichannel Room', 25, ROOMS.Quillam_Room1],
    [4000, 'Dravel_GD40', 'GD40', 30, ROOMS.Dravel_GD40],
    [4001, 'Dravel_BS04', 'BS04', 26, ROOMS.Dravel_BS04],
    [5000, 'Pelmont_Studio1', 'Studios 1 & 2', 24, ROOMS.Pelmont_Studio1],
    [5001, 'Pelmont_Studio4', 'Studio 4', 24, ROOMS.Pelmont_Studio4],
    [5002, 'Pelmont_Lanthe', 'Lanthe', 26, ROOMS.Pelmont_Lanthe],
    [6000, 'OV_StudioA', 'Studio A', 15, 'L R C LFE Lss Rss Lsr[150] Rsr[-150] Ltf Rtf Ltr Rtr Ch[0,22.5] Ct[0,90] Sh[180,22.5]'],
    [7000, 'NHK_22_2', '22.2', 24, 'FL FR FC LFE[45,-30] BL BR FLc FRc BC LFE2[-45,-30] SiL SiR TpFL TpFR TpFC TpC TpBL TpBR TpSiL TpSiR TpBC BtFC BtFL BtFR'],
];

export const LayoutType = { Unknown: 0 };
const LAYOUTS = new Map(); // value -> {name, size, channels (spec), orders, lfe}

function parseChannels(spec) {
    if (Array.isArray(spec)) {
        return { channels: spec.map(([azimuth, elevation], k) => ({ type: ChannelType.Custom + k, azimuth, elevation })), lfe: false };
    }
    let lfe = false;
    const channels = [];
    for (const token of spec.split(' ')) {
        if (token === '+LFE') { lfe = true; continue; }
        const m = /^(?:([^=[]+)=)?([^[]+)(?:\[([^,\]]+)(?:,([^\]]+))?\])?$/.exec(token);
        const type = TYPE_BY_LABEL.get(m[2]);
        if (type === undefined) throw new Error(`unknown channel label ${m[2]}`);
        const c = { type };
        if (m[1]) c.name = m[1];
        if (m[3] !== undefined) { c.azimuth = Number(m[3]); c.elevation = m[4] !== undefined ? Number(m[4]) : 0; }
        if (type === ChannelType.LFE || type === ChannelType.LFE2) lfe = true;
        channels.push(c);
    }
    return { channels, lfe };
}

STANDARD.forEach(([id, name, size, spec, orders], i) => {
    LayoutType[id] = i + 1;
    LAYOUTS.set(i + 1, { name, size, ...parseChannels(spec), orders });
});
LayoutType.NumLayouts = STANDARD.length + 1;
AURO.forEach(([id, name, size, spec], i) => {
    LayoutType[id] = 1000 + i;
    LAYOUTS.set(1000 + i, { name, size, ...parseChannels(spec), orders: [O.Unknown] });
});
LayoutType.NumAuroLayouts = AURO.length;
for (const [value, id, name, size, spec] of NAMED) {
    LayoutType[id] = value;
    LAYOUTS.set(value, { name, size, ...parseChannels(spec), orders: [O.Unknown] });
}
Object.assign(LayoutType, {
    NumVarnholtLayouts: 1, NumQuillamLayouts: 1, NumDravelLayouts: 2, NumPelmontLayouts: 3, NumOVLayouts: 1, NumNHKLayouts: 1,
    Geometric_C_LR_LFE: 1000000, Geometric_C_LRC_LFE: 2000000, Geometric_C_LR: 3000000, Geometric_C_LRC: 4000000,
    NumGeometricLayouts: 4,
});
Object.freeze(LayoutType);

const GEOMETRIC = 1000000;
export function isLayoutGeometric(type) { return type >= GEOMETRIC; }
export function getGeometricLayoutType(type) { return Math.floor(type / GEOMETRIC) * GEOMETRIC; }
export function getGeometricLayoutSize(type) { return type % GEOMETRIC; }
const ringHasLFE = (kind) => kind === LayoutType.Geometric_C_LR_LFE || kind === LayoutType.Geometric_C_LRC_LFE;
const ringHasCentre = (kind) => kind === LayoutType.Geometric_C_LRC || kind === LayoutType.Geometric_C_LRC_LFE;
const RING_KINDS = [LayoutType.Geometric_C_LR_LFE, LayoutType.Geometric_C_LRC_LFE, LayoutType.Geometric_C_LR, LayoutType.Geometric_C_LRC];

export const LayoutCategory = Object.freeze({
    Unknown: 0, Default: 1, Auro: 1000, Varnholt: 2000, Quillam: 3000, Dravel: 4000, Pelmont: 5000, OV: 6000, NHK: 7000,
    Geometric: 1000000, NumCategories: 9,
});

// The families in the order the layout list offers them.
export const LayoutFamilies = Object.freeze([
    { category: LayoutCategory.Auro, displayName: 'Auro', size: 34, get: (i) => 1000 + i },
    { category: LayoutCategory.Varnholt, displayName: 'Varnholt', size: 1, get: (i) => 2000 + i },
    { category: LayoutCategory.Quillam, displayName: 'Quillam', size: 1, get: (i) => 3000 + i },
    { category: LayoutCategory.Dravel, displayName: 'Dravel', size: 2, get: (i) => 4000 + i },
    { category: LayoutCategory.Pelmont, displayName: 'Pelmont', size: 3, get: (i) => 5000 + i },
    { category: LayoutCategory.OV, displayName: 'Orvane', size: 1, get: (i) => 6000 + i },
    { category: LayoutCategory.NHK, displayName: 'NHK', size: 1, get: (i) => 7000 + i },
    { category: LayoutCategory.Default, displayName: undefined, size: 54, get: (i) => 2 + i },
    { category: LayoutCategory.Geometric, displayName: '2D Geometry', size: 4, get: (i, count) => (i + 1) * GEOMETRIC + count },
]);

export function getLayoutCategory(type) {
    for (const family of LayoutFamilies) {
        const first = family.get(0, 0);
        if (type >= first && type < first + family.size) return family;
    }
    return undefined;
}

export function getLayoutName(type) {
    if (isLayoutGeometric(type)) {
        const kind = getGeometricLayoutType(type);
        const n = getGeometricLayoutSize(type);
        const lfe = ringHasLFE(kind);
        return `${lfe ? n - 1 : n}${lfe ? '.1' : '.0'} ${ringHasCentre(kind) ? 'LRC' : 'LR'} Circle`;
    }
    return LAYOUTS.get(type)?.name ?? '';
}

export function getLayoutSize(type) {
    if (isLayoutGeometric(type)) return RING_KINDS.includes(getGeometricLayoutType(type)) ? getGeometricLayoutSize(type) : 0;
    return LAYOUTS.get(type)?.size ?? 0;
}

export function doesLayoutHaveLFE(type) {
    if (isLayoutGeometric(type)) return ringHasLFE(getGeometricLayoutType(type));
    return LAYOUTS.get(type)?.lfe ?? false;
}

export function doesLayoutExist(type) {
    if (isLayoutGeometric(type)) {
        const kind = getGeometricLayoutType(type);
        if (!RING_KINDS.includes(kind)) return false;
        return getGeometricLayoutSize(type) - (ringHasLFE(kind) ? 1 : 0) >= 3;
    }
    return LAYOUTS.has(type);
}

export function getCompatibleOrdersForLayout(type) {
    if (isLayoutGeometric(type)) return [O.PW, O.CW, O.CCW];
    return LAYOUTS.get(type)?.orders.slice() ?? [];
}

export function isLayoutCompatibleWithOrder(layoutType, orderType) {
    if (orderType >= O.Custom) return true;
    return getCompatibleOrdersForLayout(layoutType).includes(orderType);
}

export function getDefaultOrder(layoutType) {
    return getCompatibleOrdersForLayout(layoutType)[0] ?? O.Unknown;
}

// Speakers of a ring on the horizon; PW gives left/right pairs, CW and CCW go round.
function generateRing(type, orderType) {
    const kind = getGeometricLayoutType(type);
    const n = getGeometricLayoutSize(type);
    const lfe = ringHasLFE(kind);
    const lrc = ringHasCentre(kind);
    const s = lfe ? n - 1 : n;
    const step = 360 / s;
    const first = lrc ? step : step / 2;
    const azimuths = [];
    if (orderType === O.PW) {
        const pairs = Math.floor(s / 2) - (lrc && s % 2 === 0 ? 1 : 0);
        for (let p = 0; p < pairs; ++p) {
            const angle = first + step * p;
            azimuths.push(angle, -angle);
            if (p === 0 && lrc) {
                azimuths.push(0);
                if (s % 2 === 0) azimuths.push(180);
            }
        }
        if (!lrc && s % 2 === 1) azimuths.push(180);
    } else {
        const dir = orderType === O.CW ? -1 : 1;
        for (let i = 0; i < s; ++i) azimuths.push(first + dir * step * i);
    }
    const channels = azimuths.map((azimuth, k) => new Channel({ type: ChannelType.Custom + k, azimuth, elevation: 0 }));
    if (lfe) channels.push(new Channel({ type: ChannelType.LFE }));
    return channels;
}

export class Layout {
    // From a layout type, or from {type, order}; order is a PathOrder, a PathOrderType or absent.
    constructor(arg) {
        const { type, order } = typeof arg === 'object' && arg !== null ? arg : { type: arg };
        this.type = Number(type) || LayoutType.Unknown;
        this.channels = undefined;
        this.order = undefined;
        this.defaultOrder = [];
        if (!isLayoutGeometric(this.type)) {
            const entry = LAYOUTS.get(this.type);
            if (entry) {
                this.channels = entry.channels.map((c) => new Channel(c));
                if (entry.lfe && !this.channels.some((c) => c.type === ChannelType.LFE)) {
                    this.channels.push(new Channel({ type: ChannelType.LFE }));
                }
            }
        } else if (doesLayoutExist(this.type)) {
            this.channels = [];
        }
        this.setOrder(order);
        if (this.isValid() && this.channels.length !== getLayoutSize(this.type)) {
            console.error(`Channel size mismatch (${getLayoutName(this.type)}: ${this.channels.length} instead of ${getLayoutSize(this.type)})`);
        }
    }

    setOrder(order) {
        if (order === undefined || order === null) order = getDefaultOrder(this.type);
        if (!(order instanceof PathOrder)) order = new PathOrder(order);
        const ringOrder = order.type === O.PW || order.type === O.CW || order.type === O.CCW;
        if (isLayoutGeometric(this.type) && ringOrder && this.isValid()) {
            this.channels = generateRing(this.type, order.type);
            this.order = order;
        } else if (this.isValid() && isLayoutCompatibleWithOrder(this.type, order.type)) {
            if (!order.isDefault()) {
                if (this.channels.some((c) => order.position(c.type) < 0)) {
                    console.warn(`Channels missing from the ${order.getName()} order go first`);
                }
                this._reorder(this.channels.slice().sort((a, b) => order.compare(a, b)));
            }
            this.order = order;
            this.updateSiblings();
        } else {
            this.order = undefined;
        }
        this.storeDefaultOrder();
    }

    // Reorders the channels and keeps every existing link pointing at the same channel.
    _reorder(next) {
        const partners = this.channels.map((c) => (c.hasSiblingIndex() ? this.channels[c.getSiblingIndex()] : undefined));
        const old = this.channels;
        this.channels = next;
        for (const c of next) {
            const partner = partners[old.indexOf(c)];
            if (partner) c.sibling.index = next.indexOf(partner);
        }
    }

    updateSiblings() {
        if (!this.isValid()) return;
        this.channels.forEach((c) => {
            if (!c.hasDefaultSibling()) return;
            this.channels.forEach((d, j) => { if (d.type === c.sibling.type) c.setSiblingIndex(j); });
        });
    }

    storeDefaultOrder() {
        const types = this.isValid() ? this.channels.map((c) => c.type) : [];
        const changed = types.length !== this.defaultOrder.length || types.some((t, i) => t !== this.defaultOrder[i]);
        this.defaultOrder = types;
        return changed;
    }

    moveChannel({ src, dst }) {
        if (!this.isValid()) return;
        const seq = this.defaultOrder.slice();
        if (src < 0 || src >= seq.length || dst < 0 || dst >= seq.length) return;
        const [moved] = seq.splice(src, 1);
        seq.splice(dst, 0, moved);
        const byType = new Map(this.channels.map((c) => [c.type, c]));
        this._reorder(seq.map((t) => byType.get(t)).filter(Boolean));
        this.updateSiblings();
    }

    getOrder() { return this.order ?? new PathOrder(O.Unknown); }
    isValid() { return Array.isArray(this.channels); }
    isGeometric() { return isLayoutGeometric(this.type); }
    size() { return this.isValid() ? this.channels.length : 0; }
    getName() { return getLayoutName(this.type); }
    getChannel(i) { return this.isValid() ? this.channels[i] : undefined; }
    findChannel(type) { return this.isValid() ? this.channels.find((c) => c.type === type) : undefined; }
    hasLFE() { return doesLayoutHaveLFE(this.type); }
    getCompatibleOrders() { return getCompatibleOrdersForLayout(this.type); }
    isCompatibleWithOrder(order) { return isLayoutCompatibleWithOrder(this.type, order instanceof PathOrder ? order.type : order); }
    is(type) { return this.type === type; }
    getType() { return this.type; }
    toString() { return this.isValid() ? this.channels.map((c) => c.getID()).join(', ') : ''; }
}

const DEFAULT_LAYOUTS = {
    1: LayoutType.Mono, 2: LayoutType.Stereo, 3: LayoutType._3_0, 5: LayoutType._5_0, 6: LayoutType._5_1,
    7: LayoutType._7_0, 8: LayoutType._7_1, 9: LayoutType._5_0_4, 10: LayoutType._7_1_2_A, 11: LayoutType._7_0_4,
    12: LayoutType._7_1_4, 13: LayoutType._9_0_4, 14: LayoutType._9_1_4, 15: LayoutType._9_0_6, 16: LayoutType._9_1_6,
    19: LayoutType._11_0_8, 20: LayoutType._11_1_8, 24: LayoutType.NHK_22_2,
};

// The layout type offered first for that many channels: a ring for counts without a standard layout.
export function getDefaultLayout(count) {
    return DEFAULT_LAYOUTS[count] ?? LayoutType.Geometric_C_LR + count;
}

// The state a fresh page would hold for that many channels, in the form the processor keeps its
// built-in default layouts: "highCutFrequency" is the cutoff while the filter is on, its negative
// when off, 0 for channels without a filter.
export function getDefaultLayoutState(count) {
    const layout = new Layout(getDefaultLayout(count));
    const state = { routing: [], states: [], gains: [], highCutFrequency: [], coordinates: [] };
    layout.channels.forEach((c, i) => {
        state.routing.push(i);
        state.states.push(1);
        state.gains.push(c.getLinearGain());
        state.highCutFrequency.push(c.filter ? (c.isFilterEnabled() ? 1 : -1) * c.getFilterCutoffFrequency() : 0);
        state.coordinates.push(c.getAzimuth(), c.getElevation());
    });
    return state;
}

// Developer aid: the default states in the processor's source form, and every layout with its orders.
export function dumpDefaults(log = console.log) {
    const lines = [];
    for (let n = 2; n <= 32; ++n) {
        lines.push(`case ${n}:`, `json = ${JSON.stringify(JSON.stringify(getDefaultLayoutState(n)))};`, 'break;');
    }
    for (let n = 2; n <= 32; ++n) {
        for (const family of LayoutFamilies) {
            if (family.category === LayoutCategory.Geometric) continue;
            for (let i = 0; i < family.size; ++i) {
                const type = family.get(i, n);
                if (getLayoutSize(type) !== n || !doesLayoutExist(type)) continue;
                lines.push(`Layout;${getLayoutName(type)}`);
                for (const order of getCompatibleOrdersForLayout(type)) {
                    const layout = new Layout({ type, order });
                    lines.push(`Order;${getPathOrderName(order)};${layout.channels.map((c) => `${c.getID()};`).join('')}`);
                    lines.push(`Azm;;${layout.channels.map((c) => `${-c.getAzimuth()};`).join('')}`);
                    lines.push(`Elv;;${layout.channels.map((c) => `${c.getElevation()};`).join('')}`);
                }
            }
        }
    }
    lines.forEach((l) => log(l));
}
