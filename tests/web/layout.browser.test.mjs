// Speaker-layout editor, sphere view and level meters in Debian's Chromium, against a recording
// stand-in of the bridge (the plug-in's side of these is tested in the product tests).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer } from './support/static-server.mjs';
import { launch, openPage } from './support/browser.mjs';
import { makeFonts } from './support/fonts.mjs';
import { pluginState, layout51 } from './support/fixtures.mjs';
import * as A from '../../web/lib/js/Audio.js';
import { projectDirection, meterFraction } from '../../web/js/BRMCurves.js';

let server;
let browser;
before(async () => {
    server = await startStaticServer({ fontDir: makeFonts() });
    browser = await launch();
});
after(async () => {
    await browser?.close();
    await server?.close();
});

async function open(reply) {
    const { page, problems } = await openPage(browser.context, server.url, {
        beforeLoad: (p) => p.addInitScript((r) => { window.__fake = { replies: { getPluginState: r } }; }, reply),
    });
    await page.waitForSelector('#ov_container:not(.hidden)');
    return { page, problems };
}
const sentStates = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'setState').map((c) => c.args[0]));
const lastState = async (page) => (await sentStates(page)).at(-1);
const rowTexts = (page, selector) => page.locator(`#editor-speakers .speaker ${selector}`).allTextContents();
// Emits a meter frame and waits until the page has drawn it.
const emitDraw = (page, frame) => page.evaluate((f) => new Promise((resolve) => {
    window.__fake.emit('juce::draw', f);
    const wait = () => (window.BRM.UI._redrawPending ? setTimeout(wait, 5) : requestAnimationFrame(() => requestAnimationFrame(resolve)));
    wait();
}), frame);
const frame = (inPeaks, outPeaks = [0, 0]) => ({
    inPeaks: [...inPeaks, ...new Array(32 - inPeaks.length).fill(0)], outPeaks, limiterState: false,
    headTracker: { yaw: 0, pitch: 0, roll: 0, enabled: false },
});

async function dragBy(page, locator, dx, dy) {
    const box = await locator.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps: 5 });
    await page.mouse.up();
}

test('layout list, routing, reordering and linked editing in the channel table', async () => {
    const { page, problems } = await open(pluginState({ inputs: 8 }));
    await page.locator('#item-config').click();
    assert.equal(await page.locator('#screen').getAttribute('data-page'), 'editor');
    // Sizes 2 to 8 are offered, never more than the track has.
    assert.deepEqual(await page.locator('#menu-config-list > .category > .name').allTextContents(), ['2 Ch', '3 Ch', '4 Ch', '5 Ch', '6 Ch', '7 Ch', '8 Ch']);
    const size5 = await page.locator('#menu-config-list > .category:nth-child(4) > .content > .category > .name, #menu-config-list > .category:nth-child(4) > .content > .item label').allTextContents();
    assert.deepEqual(size5, ['Auro', '4.1', '5.0', '2D Geometry']);

    // Choosing 5.1 SMPTE sends its layout state.
    await page.locator('#menu-config-list > .category:nth-child(5) > .name').click();
    await page.locator('#menu-config-list .category.expanded .category:has(> .name:text-is("5.1")) > .name').click();
    await page.locator('label[for="14-1-config"]').click();
    let state = await lastState(page);
    assert.equal(state.layoutType, A.LayoutType._5_1);
    assert.equal(state.orderType, A.PathOrderType.SMPTE);
    assert.equal(await page.locator('#item-config').textContent(), '5.1 SMPTE');
    assert.deepEqual(await rowTexts(page, '.name'), ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);

    // Input 3 in the first row: the third row loses it, input 1 feeds nothing.
    await page.locator('#editor-speakers .speaker:nth-child(1) .index').click();
    await page.locator('#editor-speakers .speaker:nth-child(1) .index .option:text-is("3")').click();
    const index = await page.evaluate(() => [...document.querySelectorAll('#editor-speakers .index')].map((e) => e.firstChild.textContent));
    assert.deepEqual(index, ['3', '2', '-', '4', '5', '6']);
    assert.deepEqual((await lastState(page)).routing, [2, 1, -1, 3, 4, 5]);

    // Dragging Ls onto C: L R Ls C LFE Rs, the order becomes Custom, routing stays by position.
    await page.locator('#editor-speakers .speaker:nth-child(5) .name').dragTo(page.locator('#editor-speakers .speaker:nth-child(3) .name'));
    assert.deepEqual(await rowTexts(page, '.name'), ['L', 'R', 'Ls', 'C', 'LFE', 'Rs']);
    assert.equal(await page.locator('#item-config').textContent(), '5.1 Custom');
    state = await lastState(page);
    assert.equal(state.orderType, A.PathOrderType.Custom);
    assert.deepEqual(state.types, [1, 2, 13, 3, 4, 14]);
    assert.deepEqual(state.routing, [2, 1, -1, 3, 4, 5]);

    // Dragging the linked L's azimuth up by 10 px: L 20 (shown -20), R -20 (shown 20).
    await dragBy(page, page.locator('#editor-speaker-azm-0'), 0, -10);
    assert.equal(await page.locator('#editor-speaker-azm-0').textContent(), '-20');
    assert.equal(await page.locator('#editor-speaker-azm-1').textContent(), '20');
    state = await lastState(page);
    assert.deepEqual(state.coordinates.slice(0, 4), [20, 0, -20, 0]);
    // A double-click restores the catalogue's value, and the partner follows.
    await page.locator('#editor-speaker-azm-0').dblclick();
    assert.deepEqual((await lastState(page)).coordinates.slice(0, 4), [30, 0, -30, 0]);
    // An LFE cutoff raised past 200 Hz shows a dash and is sent as negative.
    await dragBy(page, page.locator('#editor-speaker-lpf-4'), 0, -450);
    assert.equal(await page.locator('#editor-speaker-lpf-4').textContent(), '-');
    assert.ok((await lastState(page)).highCutFrequency[4] < 0);
    assert.equal(await page.locator('#sphere-filter-4').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
});

test('sphere: parallels, speaker positions against the catalogue, tilt limits and double-click', async () => {
    const { page } = await open(pluginState({ inputs: 12 }));
    const parallels = await page.evaluate(() => [...document.querySelectorAll('#sphere-3d .parallel')].map((p) => ({
        elevation: Number(p.dataset.elevation), dashed: p.classList.contains('dashed'), guide: p.classList.contains('guide'),
    })));
    assert.deepEqual(parallels, [
        { elevation: 0, dashed: false, guide: false }, { elevation: -15, dashed: true, guide: false },
        { elevation: 45, dashed: false, guide: false }, { elevation: 0, dashed: false, guide: true },
    ]);
    const meridians = await page.evaluate(() => [...document.querySelectorAll('#sphere-3d .meridian')].map((p) => Number(p.dataset.azimuth)));
    assert.deepEqual(meridians, [30, -30, 0, 90, -90, 135, -135, 45, -45]);

    const layout = new A.Layout(A.getDefaultLayout(12));
    const placed = await page.evaluate(() => [...document.querySelectorAll('#sphere-controls .control')].map((c) => {
        const s = c.style;
        return { label: c.textContent.replace(/GRPSMLF|S|M|LPF|Frt|LFE|Srd|Top|Btm/g, ''), x: +s.getPropertyValue('--x'), y: +s.getPropertyValue('--y'), z: +s.getPropertyValue('--z'), x2d: +s.getPropertyValue('--x2d'), y2d: +s.getPropertyValue('--y2d') };
    }));
    assert.equal(placed.length, 12);
    layout.channels.forEach((c, i) => {
        const p = projectDirection(c.getAzimuth(), c.getElevation());
        for (const k of ['x', 'y', 'z', 'x2d', 'y2d']) assert.ok(Math.abs(placed[i][k] - p[k]) < 1e-9, `${c.getID()} ${k}`);
    });

    const elevation = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('sphere-controls')).getPropertyValue('--elevation')));
    const amount = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('sphere-controls')).getPropertyValue('--3DAmount')));
    assert.equal(await elevation(), 73);
    const sphere = page.locator('#sphere');
    const box = await sphere.boundingBox();
    const drag = async (dy) => {
        await page.mouse.move(box.x + 20, box.y + box.height / 2);
        await page.mouse.down();
        for (let i = 1; i <= 10; ++i) {
            await page.mouse.move(box.x + 20, box.y + box.height / 2 + (dy * i) / 10);
            await page.waitForTimeout(20);
        }
        await page.mouse.up();
    };
    await drag(-250);
    assert.equal(await elevation(), 83.7);
    await drag(250);
    assert.equal(await elevation(), 0);
    await page.waitForTimeout(400);
    assert.equal(await amount(), 0);
    await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
    await page.waitForTimeout(500);
    assert.equal(await elevation(), 73);
    assert.equal(await amount(), 1);
    // The tilt is part of the view state the page keeps in the plug-in.
    const ui = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'setUIState').at(-1).args[0]);
    assert.equal(ui.sphereOrientation.elevation, 73);
    await page.close();
});

// Painted rows of one canvas column, counted from the meter's bottom up, and whether any is red.
async function meterColumn(page, index) {
    return page.evaluate((i) => {
        const canvas = document.getElementById('meters');
        const g = window.BRM._meterGeometry[i];
        const H = canvas.height;
        const x = Math.round(canvas.width / 2 + g.x * H);
        const bottom = Math.round(H / 2 + (g.y + g.ht / 2) * H);
        const data = canvas.getContext('2d').getImageData(x, 0, 1, H).data;
        let painted = 0;
        let red = false;
        let gap = false;
        for (let y = bottom - 1; y >= 0; --y) {
            const [r, gr, b, a] = data.slice(4 * y, 4 * y + 4);
            if (a === 0) gap = true;
            else if (!gap) painted += 1;
            if (a > 0 && r > 240 && gr < 20 && b < 20) red = true;
        }
        return { painted, red, meterHeight: g.ht * H };
    }, index);
}

test('meters: scale, the 2 px floor, the red hold line and the blob size', async () => {
    const { page } = await open(pluginState({ inputs: 6, state: layout51(), uiState: { meters: { page: 'out' } } }));
    await emitDraw(page, frame([], [0, 0.5011872336272722]));
    let left = await meterColumn(page, 0);
    // A value of 0 draws the 2 px bar with the 2.5 px hold line on it.
    assert.ok(left.painted >= 4 && left.painted <= 5, `0: ${left.painted} px`);
    const right = await meterColumn(page, 1);
    const expected = meterFraction(-6) * right.meterHeight + 2.5;
    assert.ok(Math.abs(right.painted - expected) <= 2, `-6 dB: ${right.painted} px, expected ${expected}`);

    await page.locator('#grp_meters .pushbutton[data-value="in"]').click();
    await emitDraw(page, frame([0, 0, 0, 1.2]));
    const over = await meterColumn(page, 3);
    assert.equal(over.red, true);
    assert.equal(await page.locator('#sphere-output-3').getAttribute('class'), 'control column below active over');
    await emitDraw(page, frame([0, 0, 0, 0.5]));
    assert.equal((await meterColumn(page, 3)).red, true, 'the hold line stays red');
    await page.locator('#meters').click();
    assert.equal((await meterColumn(page, 3)).red, false, 'a click resets the holds');

    // Same input level on the LFE at its +10 dB and on a front channel: same blob size (once the
    // earlier levels have decayed).
    await page.waitForTimeout(700);
    await emitDraw(page, frame([0.3, 0, 0, 0.3]));
    const blobs = await page.evaluate(() => [0, 3].map((c) => Number(document.querySelector(`.sphere-meter-${c}`).dataset.percent)));
    assert.ok(Math.abs(blobs[0] - 11 * Math.pow(0.3, 0.15)) < 1e-6, `${blobs[0]}`);
    assert.ok(Math.abs(blobs[1] - blobs[0]) < 1e-6);
    // A muted channel's blob disappears.
    await page.locator('#sphere-output-0').hover();
    await page.locator('#sphere-mute-0').click();
    await emitDraw(page, frame([0.4, 0, 0, 0.4]));
    assert.equal(await page.evaluate(() => Number(document.querySelector('.sphere-meter-0').dataset.percent)), 0);
    await page.close();
});

test('frames closer together than a display frame are drawn once, and the latest one is what shows', async () => {
    const { page } = await open(pluginState({ inputs: 6, state: layout51() }));
    const result = await page.evaluate(() => new Promise((resolve) => {
        let draws = 0;
        const onDraw = window.BRM.onDraw.bind(window.BRM);
        window.BRM.onDraw = () => { draws += 1; onDraw(); };
        const f = (v) => ({ inPeaks: [0, 0, 0, v, ...new Array(28).fill(0)], outPeaks: [0, 0], limiterState: v > 0, headTracker: { enabled: false } });
        window.__fake.emit('juce::draw', f(0.5));
        window.__fake.emit('juce::draw', f(0.6));
        window.__fake.emit('juce::draw', f(0));
        setTimeout(() => resolve({
            draws,
            active: document.getElementById('sphere-output-3').classList.contains('active'),
            limiter: document.getElementById('limiter').classList.contains('over'),
        }), 200);
    }));
    assert.deepEqual(result, { draws: 1, active: false, limiter: false });
    await page.close();
});
