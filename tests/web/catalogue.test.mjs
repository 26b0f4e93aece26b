// The speaker-layout catalogue: channel types, orders, rings, default layouts and editing limits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../web/lib/js/Audio.js';

const { ChannelType: T, LayoutType: L, PathOrderType: O, ChannelGroupType: G } = A;

// value label name azimuth elevation partner-label group
const TYPES = `
1 L Left 30 0 R Front|2 R Right -30 0 L Front|3 C Center 0 0 - Front|4 LFE LFE 0 -15 - LFE|5 LFE2 LFE_(2nd) 0 0 - LFE
6 Lc Left_Center 15 0 Rc Front|7 Rc Right_Center -15 0 Lc Front|8 Lsc Left_Screen 15 0 Rsc Front|9 Rsc Right_Screen -15 0 Lsc Front
10 Lw Left_Wide 60 0 Rw Front|11 Rw Right_Wide -60 0 Lw Front|12 S Surround -180 0 - Surround
13 Ls Left_Surround 110 0 Rs Surround|14 Rs Right_Surround -110 0 Ls Surround|15 Ls1 Left_Surround_1 75 0 Rs1 Surround
16 Rs1 Right_Surround_1 -75 0 Ls1 Surround|17 Ls2 Left_Surround_2 105 0 Rs2 Surround|18 Rs2 Right_Surround_2 -105 0 Ls2 Surround
19 Lss Left_Surround_Side 90 0 Rss Surround|20 Rss Right_Surround_Side -90 0 Lss Surround
21 Lsr Left_Surround_Rear 135 0 Rsr Surround|22 Rsr Right_Surround_Rear -135 0 Lsr Surround
23 Lsr1 Left_Surround_Rear_1 120 0 Rsr1 Surround|24 Rsr1 Right_Surround_Rear_1 -120 0 Lsr1 Surround
25 Lsr2 Left_Surround_Rear_2 145 0 Rsr2 Surround|26 Rsr2 Right_Surround_Rear_2 -145 0 Lsr2 Surround
27 Lcs Left_Center_Surround 165 0 Rcs Surround|28 Rcs Right_Center_Surround -165 0 Lcs Surround
29 Ltf Left_Top_Front 45 45 Rtf Top|30 Ctf Center_Top_Front 0 45 - Top|31 Rtf Right_Top_Front -45 45 Ltf Top
32 Lts Left_Top_Side 90 45 Rts Top|33 Rts Right_Top_Side -90 45 Lts Top
34 Ltm Left_Top_Middle 90 45 Rtm Top|35 Ctm Center_Top_Middle 0 90 - Top|36 Rtm Right_Top_Middle -90 45 Ltm Top
37 Ltr Left_Top_Rear 135 45 Rtr Top|38 Ctr Center_Top_Rear -180 45 - Top|39 Rtr Right_Top_Rear -135 45 Ltr Top
40 Lof Left_Overhead_Front 45 45 Rof Top|41 Rof Right_Overhead_Front -45 45 Lof Top
42 Lor Left_Overhead_Rear 135 45 Ror Top|43 Ror Right_Overhead_Rear -135 45 Lor Top
44 Lb Left_Back 150 0 Rb Surround|45 Rb Right_Back -150 0 Lb Surround
46 HL Height_Left 30 30 HR Top|47 HC Height_Center 0 30 - Top|48 HR Height_Right -30 30 HL Top
49 HLs Height_Left_Surround 110 30 HRs Top|50 HRs Height_Right_Surround -110 30 HLs Top|51 T Top 0 90 - Top
52 Ch - 0 0 - Front|53 Ct - 0 0 - Top|54 Sh - 0 0 - Surround
55 FL Front_Left 30 0 FR Front|56 FR Front_Right -30 0 FL Front|57 FC Front_Center 0 0 - Front
58 BL Back_Left 135 0 BR Surround|59 BR Back_Right -135 0 BL Surround
60 FLc Front_Left_Center 15 0 FRc Front|61 FRc Front_Right_Center -15 0 FLc Front|62 BC Back_Center -180 0 - Surround
63 SiL Side_Left 90 0 SiR Surround|64 SiR Side_Right -90 0 SiL Surround
65 TpFL Top_Front_Left 30 45 TpFR Top|66 TpFR Top_Front_Right -30 45 TpFL Top|67 TpFC Top_Front_Center 0 45 - Top
68 TpC Top_Center 0 90 - Top|69 TpBL Top_Back_Left 135 45 TpBR Top|70 TpBR Top_Back_Right -135 45 TpBL Top
71 TpSiL Top_Side_Left 90 45 TpSiR Top|72 TpSiR Top_Side_Right -90 45 TpSiL Top|73 TpBC Top_Back_Center -180 45 - Top
74 BtFC Bottom_Front_Center 0 -30 - Bottom|75 BtFL Bottom_Front_Left 30 -30 BtFR Bottom|76 BtFR Bottom_Front_Right -30 -30 BtFL Bottom`
    .trim().split(/[|\n]/).map((row) => row.trim().split(' '));

test('76 channel types with their labels, names, directions, partners and groups', () => {
    assert.equal(TYPES.length, 76);
    assert.equal(T.NumChannels, 77);
    assert.equal(T.Custom, 78);
    for (const [value, label, name, az, el, partner, group] of TYPES) {
        const type = Number(value);
        const c = new A.Channel({ type });
        const where = `type ${value} (${label})`;
        assert.equal(A.getChannelID(type), label, where);
        assert.equal(A.getChannelName(type), name === '-' ? '' : name.replaceAll('_', ' '), where);
        assert.deepEqual([c.getAzimuth(), c.getElevation()], [Number(az), Number(el)], where);
        assert.equal(A.getChannelSibling(type), partner === '-' ? undefined : A.getChannelTypeForLabel(partner), where);
        assert.equal(c.getGroup(), G[group], where);
        assert.equal(A.getChannelGroupName(c.getGroup()), group, where);
    }
    assert.deepEqual([1, 2, 3, 4, 5].map(A.getChannelGroupID), ['Frt', 'LFE', 'Srd', 'Top', 'Btm']);
    assert.equal(A.getChannelID(T.Custom + 4), '5');
});

const ids = (layout) => layout.channels.map((c) => c.getID()).join(' ');
const azimuths = (layout) => layout.channels.map((c) => c.getAzimuth());

test('orders, LFE placement and rings give the channels in the expected sequence', () => {
    const cases = [
        [{ type: L._5_1, order: O.SMPTE }, 'L R C LFE Ls Rs'],
        [{ type: L._5_1, order: O.Film }, 'L C R Ls Rs LFE'],
        [{ type: L._5_1, order: O.DTS }, 'L R Ls Rs C LFE'],
        [{ type: L._9_1_4, order: O.LCR }, 'L C R Lss Rss Lsr Rsr LFE Lw Rw Ltf Rtf Ltr Rtr'],
        [{ type: L._4_1 }, 'L R C S LFE'],
        [{ type: L.NHK_22_2 }, 'FL FR FC LFE BL BR FLc FRc BC LFE2 SiL SiR TpFL TpFR TpFC TpC TpBL TpBR TpSiL TpSiR TpBC BtFC BtFL BtFR'],
        [{ type: L.Varnholt_11_1_4 }, 'L R C LFE WL WR SL SR LS RS TR TL LC RC TRL TRR'],
    ];
    for (const [arg, expected] of cases) assert.equal(ids(new A.Layout(arg)), expected, JSON.stringify(arg));

    const rings = [
        [L.Geometric_C_LR + 4, O.PW, [45, -45, 135, -135]],
        [L.Geometric_C_LRC_LFE + 6, O.PW, [72, -72, 0, 144, -144, 0]],
        [L.Geometric_C_LR + 3, O.CW, [60, -60, -180]],
        [L.Geometric_C_LRC + 8, O.PW, [45, -45, 0, -180, 90, -90, 135, -135]],
    ];
    for (const [type, order, expected] of rings) {
        const layout = new A.Layout({ type, order });
        assert.deepEqual(azimuths(layout).map((a) => Math.round(a * 1e9) / 1e9), expected, A.getLayoutName(type));
    }
    const lrcLfe = new A.Layout(L.Geometric_C_LRC_LFE + 6);
    assert.equal(ids(lrcLfe), '1 2 3 4 5 LFE');
    assert.equal(lrcLfe.getChannel(5).getElevation(), -15);
    assert.equal(A.getLayoutName(L.Geometric_C_LR_LFE + 9), '8.1 LR Circle');
    assert.equal(A.doesLayoutExist(L.Geometric_C_LR_LFE + 3), false);
    assert.equal(A.doesLayoutExist(L.Geometric_C_LR + 3), true);
});

test('every layout builds with the size the catalogue gives it, LFE channels at +10 dB with a 120 Hz low-pass', () => {
    const types = [];
    for (const family of A.LayoutFamilies) for (let i = 0; i < family.size; ++i) types.push(family.get(i, 12));
    for (const type of types) {
        for (const order of A.getCompatibleOrdersForLayout(type)) {
            const layout = new A.Layout({ type, order });
            assert.ok(layout.isValid(), `${type}`);
            assert.equal(layout.size(), A.getLayoutSize(type), `${A.getLayoutName(type)} ${order}`);
            assert.equal(layout.getOrder().type, order);
            for (const c of layout.channels.filter((ch) => ch.isLFE())) {
                assert.equal(c.gain, 10);
                assert.equal(c.getFilterCutoffFrequency(), 120);
                assert.ok(c.isFilterEnabled());
            }
        }
    }
    const nhk = new A.Layout(L.NHK_22_2);
    assert.equal(nhk.channels.filter((c) => c.isLFE()).length, 2);
    assert.equal(new A.Channel({ type: T.LFE, gain: 0 }).gain, 10);
    assert.equal(new A.Layout(L.Unknown).size(), 0);
    assert.equal(new A.Layout(L.Unknown).isValid(), false);
});

test('default layout per channel count', () => {
    const expected = {
        1: 'Mono', 2: 'Stereo', 3: '3.0', 4: '4.0 LR Circle', 5: '5.0', 6: '5.1', 7: '7.0', 8: '7.1', 9: '5.0.4',
        10: '7.1.2 A', 11: '7.0.4', 12: '7.1.4', 13: '9.0.4', 14: '9.1.4', 15: '9.0.6', 16: '9.1.6',
        17: '17.0 LR Circle', 18: '18.0 LR Circle', 19: '11.0.8', 20: '11.1.8', 21: '21.0 LR Circle', 24: '22.2',
        25: '25.0 LR Circle', 32: '32.0 LR Circle',
    };
    for (const [n, name] of Object.entries(expected)) {
        const layout = new A.Layout(A.getDefaultLayout(Number(n)));
        assert.equal(layout.getName(), name, `${n} channels`);
        assert.equal(layout.size(), Number(n));
    }
    assert.equal(new A.Layout(A.getDefaultLayout(12)).getOrder().type, O.Dolby);
    assert.equal(new A.Layout(A.getDefaultLayout(6)).getOrder().type, O.SMPTE);
    assert.equal(new A.Layout(A.getDefaultLayout(17)).getOrder().type, O.PW);
});

test('directions: wrapping, elevation limits and linked channels that stop at the median plane', () => {
    const cases = [
        // start azimuth, linked, offset, expected
        [30, true, -40, 0],
        [170, true, 15, 180],
        [30, false, -40, -10],
        [170, false, 15, -175],
        [-30, true, 40, 0],
        [30, true, -0.9, 30],
    ];
    for (const [start, linked, offset, expected] of cases) {
        const p = new A.PolarCoordinates({ azimuth: start });
        if (linked) p.lockSign();
        p.changeAzimuth(offset);
        assert.equal(p.azimuth, expected, `${start} ${linked} ${offset}`);
    }
    assert.equal(new A.PolarCoordinates({ azimuth: 180 }).azimuth, -180);
    assert.equal(new A.PolarCoordinates({ azimuth: -540 }).azimuth, -180);
    assert.equal(new A.PolarCoordinates({ elevation: 100 }).elevation, 90);
    assert.equal(new A.PolarCoordinates({ elevation: -60 }).elevation, -45);

    const lfe = new A.Channel({ type: T.LFE });
    lfe.changeFilterCutoffFrequency(500);
    assert.equal(lfe.getFilterCutoffFrequency(), 201);
    assert.equal(lfe.isFilterActive(), false);
    lfe.changeFilterCutoffFrequency(-1000);
    assert.equal(lfe.getFilterCutoffFrequency(), 50);
    const front = new A.Channel({ type: T.Left });
    front.changeGain(100);
    assert.equal(front.gain, 24);
    front.setLinearGain(0);
    assert.equal(front.gain, -Infinity);
});

test('links, reordering and custom orders', () => {
    const layout = new A.Layout({ type: L._5_1, order: O.SMPTE });
    const link = (label) => layout.getChannel(layout.getChannel(layout.channels.findIndex((c) => c.getID() === label)).getSiblingIndex())?.getID();
    assert.deepEqual(['L', 'R', 'Ls', 'Rs', 'C'].map(link), ['R', 'L', 'Rs', 'Ls', undefined]);

    // Repeated moves during one drag start from the sequence stored before it.
    layout.moveChannel({ src: 4, dst: 3 });
    layout.moveChannel({ src: 4, dst: 2 });
    assert.equal(ids(layout), 'L R Ls C LFE Rs');
    assert.deepEqual(['L', 'Ls', 'Rs'].map(link), ['R', 'Rs', 'Ls']);
    assert.equal(layout.storeDefaultOrder(), true);
    assert.equal(layout.storeDefaultOrder(), false);

    // A custom order restores the user's sequence on a freshly built layout.
    const restored = new A.Layout(L._5_1);
    restored.setOrder(new A.PathOrder(O.Custom, layout.channels.map((c) => c.type)));
    assert.equal(ids(restored), 'L R Ls C LFE Rs');
    assert.equal(restored.getOrder().getName(), 'Custom');

    const refused = new A.Layout(L._5_1);
    refused.setOrder(O.LRC);
    assert.equal(refused.order, undefined);
    assert.equal(A.isLayoutCompatibleWithOrder(L._5_1, O.Custom), true);
});
