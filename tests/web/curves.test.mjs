// The page's pure functions: volume knob curve, value texts, meter scale, blob size and projection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { meterFraction, volumeCurve, volumeCurveInverse, formatValue, formatGain, projectDirection, blobRadius } from '../../web/js/BRMCurves.js';

const near = (actual, expected, tolerance, what) => assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

test('meter scale at the reference levels', () => {
    const table = [[0, 1.01], [-6, 0.837], [-12, 0.68], [-18, 0.55], [-24, 0.43], [-36, 0.25], [-60, 0.05], [-90, 0.002]];
    for (const [db, fraction] of table) near(meterFraction(db), fraction, db === -6 ? 0.001 : 0.006, `${db} dB`);
});

test('volume knob: preset positions land on their dB values and the curve inverts', () => {
    const presets = [[0, -18], [0.125, -12], [0.25, -6], [0.375, -3], [0.5, 0], [0.625, 3], [0.75, 6], [0.875, 12], [1, 18]];
    for (const [position, db] of presets) {
        near(-18 + 36 * volumeCurve(position), db, 1e-9, `position ${position}`);
        near(volumeCurveInverse(volumeCurve(position)), position, 1e-12, `inverse at ${position}`);
    }
    // A 90 px drag up from the centre moves the position by 90/360.
    near(-18 + 36 * volumeCurve(0.5 + 90 / 360), 6, 1e-9, 'drag');
});

test('value and gain texts', () => {
    const values = [[-3.04, 1, '-3.0'], [6.46, 1, '6.5'], [179.6, 0, '180'], [-0.4, 0, '-0'], [12, 1, '12.0'], [-17.95, 1, '-18.0']];
    for (const [v, p, text] of values) assert.equal(formatValue(v, p), text, `${v} / ${p}`);
    const gains = [[-3.04, '-3.0'], [10, '10.0'], [0, '0.0'], [2.25, '2.3'], [-24, '-24.0']];
    for (const [db, text] of gains) assert.equal(formatGain(db), text, `${db} dB`);
});

test('blob radius follows the level with a floor of 3 percent', () => {
    const table = [[1, 1, 11], [0.5, 1, 11 * Math.pow(0.5, 0.15)], [1e-6, 1, 3], [0.1, 3.1622776601683795, 11 * Math.pow(0.31622776601683795, 0.15)]];
    for (const [v, g, r] of table) near(blobRadius(v, g), r, 1e-9, `${v} x ${g}`);
});

test('projection: ahead at the top, left to the left, the zenith at the centre of the flat view', () => {
    const cases = [
        // azimuth, elevation, x, y, z, x2d, y2d
        [0, 0, 0, -1, 0, 0, -1],
        [90, 0, -1, 0, 0, -1, 0],
        [-90, 0, 1, 0, 0, 1, 0],
        [-180, 0, 0, 1, 0, 0, 1],
        [0, 90, 0, 0, 1, 0, 0],
        [30, 45, -Math.sin(Math.PI / 6) * Math.SQRT1_2, -Math.cos(Math.PI / 6) * Math.SQRT1_2, Math.SQRT1_2, -0.25, -Math.cos(Math.PI / 6) / 2],
    ];
    for (const [az, el, x, y, z, x2d, y2d] of cases) {
        const p = projectDirection(az, el);
        for (const [k, v] of Object.entries({ x, y, z, x2d, y2d })) near(p[k], v, 1e-12, `${az}/${el} ${k}`);
    }
});
