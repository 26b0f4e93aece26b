// The catalogue's default layout for every channel count is the one the processor plays before
// the page has sent anything, so opening the page never changes what is heard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as A from '../../web/lib/js/Audio.js';

const dumpTool = process.env.PRT_DEFAULT_LAYOUTS_DUMP;

// A high-cut of 0 or less means "no filter" to the processor.
const filterOf = (hc) => (hc > 0 ? hc : 'off');

test('default layout of every channel count 2 to 32 equals the one the processor applies', { skip: !dumpTool && 'PRT_DEFAULT_LAYOUTS_DUMP not set (run through ctest)' }, () => {
    const processor = JSON.parse(execFileSync(dumpTool, { encoding: 'utf8' }));
    // The plug-in takes 2 to 32 inputs, so there is no processor default for one channel.
    assert.equal(processor[1], null);
    for (let n = 2; n <= 32; ++n) {
        const expected = processor[n];
        assert.ok(expected, `no processor default for ${n} channels`);
        const page = A.getDefaultLayoutState(n);
        const where = `${n} channels (${new A.Layout(A.getDefaultLayout(n)).getName()})`;
        assert.deepEqual(page.routing, expected.routing, where);
        assert.deepEqual(page.states, expected.states, where);
        assert.equal(page.gains.length, n, where);
        page.gains.forEach((g, i) => assert.ok(Math.abs(g - expected.gains[i]) < 1e-12, `${where}: gain ${i} ${g} / ${expected.gains[i]}`));
        assert.deepEqual(page.highCutFrequency.map(filterOf), expected.highCutFrequency.map(filterOf), where);
        assert.equal(page.coordinates.length, 2 * n, where);
        page.coordinates.forEach((v, i) => assert.ok(Math.abs(v - expected.coordinates[i]) < 1e-9, `${where}: coordinate ${i} ${v} / ${expected.coordinates[i]}`));
    }
});
