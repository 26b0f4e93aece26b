// Pure functions of the product page: knob curve, value texts, meter scale and sphere projection.

// Level scale: the fraction of a meter's height that x dB fills.
export function meterFraction(x) {
    return 1 - (-0.01161207 - 0.03086441 * x - 0.0003060521 * x * x - 9.752458e-7 * x * x * x);
}

// "Volume" knob curve: the inner half of the travel covers -6..+6 dB.
export function volumeCurve(position) {
    const y = 2 * position - 1;
    const shaped = Math.abs(y) < 0.5 ? y * 2 / 3 : Math.sign(y) * (4 * Math.abs(y) - 1) / 3;
    return (shaped + 1) / 2;
}
export function volumeCurveInverse(normalised) {
    const y = 2 * normalised - 1;
    const x = Math.abs(y) < 1 / 3 ? y * 3 / 2 : Math.sign(y) * (Math.abs(y) * 3 / 4 + 1 / 4);
    return (x + 1) / 2;
}

// Knob value text: rounded to `precision` decimals, digits never rounded twice.
export function formatValue(value, precision = 0) {
    const negative = value < 0;
    const scale = Math.pow(10, precision);
    const r = Math.round(Math.abs(value) * scale);
    const whole = Math.floor(r / scale);
    let text = `${negative ? '-' : ''}${whole}`;
    if (precision > 0) text += `.${String(r - whole * scale).padStart(precision, '0')}`;
    return text;
}

// Gain text of the channel table: one decimal, -3.04 dB gives "-3.0".
export function formatGain(db) {
    if (!Number.isFinite(db)) return db < 0 ? '-inf' : 'inf';
    const v = Math.round(db * 10);
    const a = Math.abs(v);
    return `${v < 0 ? '-' : ''}${(a - (a % 10)) / 10}.${a % 10}`;
}

// Unit-sphere and flat positions of a direction: ahead at the top, left to the left; in the flat
// view the distance from the centre falls linearly to 0 at the zenith.
export function projectDirection(azimuth, elevation) {
    const a = ((-azimuth - 90) * Math.PI) / 180;
    const e = (elevation * Math.PI) / 180;
    const flat = 1 - Math.abs(elevation) / 90;
    return {
        x: Math.cos(a) * Math.cos(e), y: Math.sin(a) * Math.cos(e), z: Math.sin(e),
        x2d: Math.cos(a) * flat, y2d: Math.sin(a) * flat,
    };
}

// Blob radius in percent of the drawing for a decaying level v and a gain relative to the type's default.
export function blobRadius(v, relativeGain) {
    return Math.max(11 * Math.pow(v * relativeGain, 0.15), 3);
}

