// Speaker-layout editor, sphere view and level meters in Debian's Chromium against the real
// plug-in behind its real bridge (brm-pagehost): what the user edits is what the processor and its
// renderer play, and what the processor measures is what the meters show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './support/browser.mjs';
import { withHost, openHostPage, eventually, dragBy, clickSphereButton, savedState, near, holdNextCall } from './support/session.mjs';
import * as A from '../../web/lib/js/Audio.js';
import { projectDirection, meterFraction } from '../../web/js/BRMCurves.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const open = (host) => openHostPage(browser.context, host);
const rowTexts = (page, selector) => page.locator(`#editor-speakers .speaker ${selector}`).allTextContents();
// The "Ch" column: the input each row is fed by (the cell also holds its dropdown).
const inputsShown = (page) => page.evaluate(() => [...document.querySelectorAll('#editor-speakers .index')].map((e) => e.firstChild.textContent));

// The renderer's positions for a catalogue layout: azimuth negated for the patch, speakers in
// layout order.
function rendererPositionsOf(layout) {
    return layout.channels.flatMap((c) => [c.getAzimuth() === 0 ? 0 : -c.getAzimuth(), c.getElevation()]);
}
async function rendererFollows(host, expected, what) {
    await eventually(async () => (await host.positions()).slice(0, expected.length), (p) => near(p, expected), what);
}
const customLayout = (type, types) => new A.Layout({ type, order: Object.assign(new A.PathOrder(A.PathOrderType.Custom), { channelTypes: types }) });

async function chooseLayout(page, sizeGroup, layoutName, id) {
    if (!(await page.locator('#item-config').getAttribute('class')).includes('active')) await page.locator('#item-config').click();
    const size = page.locator(`#menu-config-list > .category:has(> .name:text-is("${sizeGroup}"))`);
    if (!(await size.getAttribute('class')).includes('expanded')) await size.locator('> .name').click();
    const group = size.locator(`.category:has(> .name:text-is("${layoutName}"))`);
    if (!(await group.getAttribute('class')).includes('expanded')) await group.locator('> .name').click();
    await page.locator(`label[for="${id}"]`).click();
}

test('layout list, routing, reordering and linked editing reach the processor and its renderer', async () => {
    await withHost(['--channels', '8'], async (host) => {
        const { page, problems } = await open(host);
        // The page opens on the processor's own default, 7.1 SMPTE.
        await rendererFollows(host, rendererPositionsOf(new A.Layout(A.getDefaultLayout(8))), 'renderer at start');
        await page.locator('#item-config').click();
        assert.equal(await page.locator('#screen').getAttribute('data-page'), 'editor');
        // Sizes 2 to 8 are offered, never more than the track has.
        assert.deepEqual(await page.locator('#menu-config-list > .category > .name').allTextContents(), ['2 Ch', '3 Ch', '4 Ch', '5 Ch', '6 Ch', '7 Ch', '8 Ch']);
        const size5 = await page.locator('#menu-config-list > .category:nth-child(4) > .content > .category > .name, #menu-config-list > .category:nth-child(4) > .content > .item label').allTextContents();
        assert.deepEqual(size5, ['Auro', '4.1', '5.0', '2D Geometry']);

        // 5.1 Film: the processor takes the layout and the renderer plays L C R Ls Rs LFE.
        await chooseLayout(page, '6 Ch', '5.1', '14-3-config');
        assert.equal(await page.locator('#item-config').textContent(), '5.1 Film');
        await eventually(() => host.layout(), (l) => l.coordinates.join() === '30,0,0,0,-30,0,110,0,-110,0,0,-15', 'processor layout of 5.1 Film');
        await rendererFollows(host, [-30, 0, 0, 0, 30, 0, -110, 0, 110, 0, 0, -15], 'renderer after 5.1 Film');
        // Then 5.1 SMPTE, whose positions the renderer follows again.
        await chooseLayout(page, '6 Ch', '5.1', '14-1-config');
        await rendererFollows(host, rendererPositionsOf(new A.Layout({ type: A.LayoutType._5_1, order: A.PathOrderType.SMPTE })), 'renderer after 5.1 SMPTE');
        assert.deepEqual(await rowTexts(page, '.name'), ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);

        // Input 3 in the first row: the third row loses it, input 1 feeds nothing.
        await page.locator('#editor-speakers .speaker:nth-child(1) .index').click();
        await page.locator('#editor-speakers .speaker:nth-child(1) .index .option:text-is("3")').click();
        assert.deepEqual(await inputsShown(page), ['3', '2', '-', '4', '5', '6']);
        await eventually(() => host.layout(), (l) => l.routing.slice(0, 6).join() === '2,1,-1,3,4,5', 'processor routing');

        // Dragging Ls onto C: L R Ls C LFE Rs, the order becomes Custom, routing stays by position.
        await page.locator('#editor-speakers .speaker:nth-child(5) .name').dragTo(page.locator('#editor-speakers .speaker:nth-child(3) .name'));
        assert.deepEqual(await rowTexts(page, '.name'), ['L', 'R', 'Ls', 'C', 'LFE', 'Rs']);
        assert.equal(await page.locator('#item-config').textContent(), '5.1 Custom');
        const custom = [A.ChannelType.Left, A.ChannelType.Right, A.ChannelType.LeftSurround, A.ChannelType.Center, A.ChannelType.LFE, A.ChannelType.RightSurround];
        await rendererFollows(host, rendererPositionsOf(customLayout(A.LayoutType._5_1, custom)), 'renderer after the reorder');
        assert.deepEqual((await host.layout()).routing.slice(0, 6), [2, 1, -1, 3, 4, 5]);

        // Dragging the linked L's azimuth up by 10 px: L 20 (shown -20), R -20 (shown 20). The
        // state of the drag's first move reaches the bridge only after the drag: it must not be
        // the one the processor keeps.
        const hold = await holdNextCall(page, 'setState');
        await dragBy(page, page.locator('#editor-speaker-azm-0'), -10);
        assert.ok(hold.held);
        await hold.release();
        assert.equal(await page.locator('#editor-speaker-azm-0').textContent(), '-20');
        assert.equal(await page.locator('#editor-speaker-azm-1').textContent(), '20');
        await rendererFollows(host, [-20, 0, 20, 0], 'renderer after moving L');
        // Angles move in whole degrees without losing the fractions of a pixel: Ls's elevation
        // dragged up 6 px in four moves of 1.5 px rises by 6, as it falls by 6 in one move down.
        const elv = page.locator('#editor-speaker-elv-2');
        const box = await elv.boundingBox();
        const [x, y] = [box.x + box.width / 2, Math.round(box.y + box.height / 2)];
        await page.mouse.move(x, y);
        await page.mouse.down();
        for (let i = 1; i <= 4; ++i) await page.mouse.move(x, y - 1.5 * i);
        await page.mouse.up();
        assert.equal(await elv.textContent(), '6');
        await dragBy(page, elv, 6, { steps: 1 });
        assert.equal(await elv.textContent(), '0');

        // An LFE cutoff raised past 200 Hz shows a dash, is sent as negative and the processor
        // switches its filter off; the sphere loses the filter button.
        await dragBy(page, page.locator('#editor-speaker-lpf-4'), -450);
        assert.equal(await page.locator('#editor-speaker-lpf-4').textContent(), '-');
        await eventually(() => host.layout(), (l) => l.highCutFrequency[4] < 0, 'processor filter of the LFE');
        assert.equal(await page.locator('#sphere-filter-4').count(), 0);

        // The edited layout survives a saved-state round trip ...
        const saved = await savedState(host);
        await chooseLayout(page, '6 Ch', '5.1', '14-4-config');
        await rendererFollows(host, rendererPositionsOf(new A.Layout({ type: A.LayoutType._5_1, order: A.PathOrderType.DTS })), 'renderer after 5.1 DTS');
        await host.command(`loadstate ${saved.b64}`);
        await eventually(() => page.locator('#item-config').textContent(), (t) => t === '5.1 Custom', 'layout name after the restore');
        assert.deepEqual(await rowTexts(page, '.name'), ['L', 'R', 'Ls', 'C', 'LFE', 'Rs']);
        assert.equal(await page.locator('#editor-speaker-azm-0').textContent(), '-20');
        const edited = customLayout(A.LayoutType._5_1, custom);
        edited.channels[0].coordinates.changeAzimuth(-10);
        edited.channels[1].coordinates.changeAzimuth(10);
        await rendererFollows(host, rendererPositionsOf(edited), 'renderer after the restore');
        await page.close();

        // ... and a reload of the page, which sends nothing.
        const reopened = await open(host);
        assert.equal(await reopened.page.locator('#item-config').textContent(), '5.1 Custom');
        await reopened.page.locator('#item-config').click();
        assert.deepEqual(await rowTexts(reopened.page, '.name'), ['L', 'R', 'Ls', 'C', 'LFE', 'Rs']);
        assert.deepEqual(await inputsShown(reopened.page), ['3', '2', '-', '4', '5', '6']);
        assert.equal(await reopened.page.locator('#editor-speaker-lpf-4').textContent(), '-');
        await reopened.page.waitForTimeout(300);
        assert.deepEqual(reopened.calls.map((c) => c.name).filter((n) => n !== 'setUIState'), ['getPluginState', 'checkForUpdate']);
        await rendererFollows(host, rendererPositionsOf(edited), 'renderer after the reload');
        assert.deepEqual(problems, []);
        assert.deepEqual(reopened.problems, []);
        await reopened.page.close();
    });
});

test('sphere: parallels, speaker positions against the catalogue, tilt limits and double-click', async () => {
    await withHost(['--channels', '12', '--silent'], async (host) => {
        const { page, problems } = await open(host);
        assert.equal(await page.locator('#item-config').textContent(), '7.1.4 Dolby');
        const parallels = await page.evaluate(() => [...document.querySelectorAll('#sphere-3d .parallel')].map((p) => ({
            elevation: Number(p.dataset.elevation), dashed: p.classList.contains('dashed'), guide: p.classList.contains('guide'),
        })));
        assert.deepEqual(parallels, [
            { elevation: 0, dashed: false, guide: false }, { elevation: -15, dashed: true, guide: false },
            { elevation: 45, dashed: false, guide: false }, { elevation: 0, dashed: false, guide: true },
        ]);
        const meridians = await page.evaluate(() => [...document.querySelectorAll('#sphere-3d .meridian')].map((p) => Number(p.dataset.azimuth)));
        assert.deepEqual(meridians, [30, -30, 0, 90, -90, 135, -135, 45, -45]);

        // Each speaker's control sits where the catalogue puts that speaker.
        const layout = new A.Layout(A.getDefaultLayout(12));
        const placed = await page.evaluate(() => [...document.querySelectorAll('#sphere-controls .control')].map((c) => {
            const s = c.style;
            return { x: +s.getPropertyValue('--x'), y: +s.getPropertyValue('--y'), z: +s.getPropertyValue('--z'), x2d: +s.getPropertyValue('--x2d'), y2d: +s.getPropertyValue('--y2d') };
        }));
        assert.equal(placed.length, 12);
        layout.channels.forEach((c, i) => {
            const p = projectDirection(c.getAzimuth(), c.getElevation());
            for (const k of ['x', 'y', 'z', 'x2d', 'y2d']) assert.ok(Math.abs(placed[i][k] - p[k]) < 1e-9, `${c.getID()} ${k}`);
        });

        const elevation = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('sphere-controls')).getPropertyValue('--elevation')));
        const amount = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('sphere-controls')).getPropertyValue('--3DAmount')));
        assert.equal(await elevation(), 73);
        const box = await page.locator('#sphere').boundingBox();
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
        await eventually(amount, (a) => a === 0, '2D view at elevation 0');
        await eventually(async () => (await savedState(host)).json.state_ui?.sphereOrientation?.elevation, (e) => e === 0, 'stored tilt');
        await page.mouse.dblclick(box.x + 20, box.y + box.height / 2);
        await eventually(elevation, (e) => e === 73, 'tilt after a double-click');
        await eventually(amount, (a) => a === 1, '3D view');
        // The tilt is part of the view state the plug-in keeps: a new page opens at it.
        await eventually(async () => (await savedState(host)).json.state_ui?.sphereOrientation?.elevation, (e) => e === 73, 'stored tilt');
        // A quick drag's moves come faster than the tilt is updated: the last one still counts.
        await page.mouse.move(box.x + 20, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + 20, box.y + box.height / 2 - 6, { steps: 6 });
        await page.mouse.up();
        await eventually(elevation, (e) => e === 76, 'tilt after a quick 6 px drag');
        assert.deepEqual(problems, []);
        await page.close();
    });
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
const blobs = (page, channels) => page.evaluate((cs) => cs.map((c) => Number(document.querySelector(`.sphere-meter-${c}`).dataset.percent || 0)), channels);

test('meters show the processor\'s frames: the 2 px floor, -6 dB, a red hold line, blob sizes, muted channels', async () => {
    await withHost(['--channels', '6', '--silent'], async (host) => {
        const { page, problems } = await open(host);
        assert.equal(await page.locator('#meters').getAttribute('data-page'), 'out');
        // Silence: both output meters are the 2 px bar with the 2.5 px hold line on it.
        for (const side of [0, 1]) {
            const { painted } = await meterColumn(page, side);
            assert.ok(painted >= 4 && painted <= 5, `output ${side}: ${painted} px`);
        }

        await page.locator('#grp_meters .pushbutton[data-value="in"]').click();
        assert.equal(await page.locator('#meters').getAttribute('data-page'), 'in');
        // A tone of -6 dB on input 1 fills f(-6) of its meter; the others stay at the floor.
        await host.command('tone 0 0.5011872336272722');
        const first = await eventually(() => meterColumn(page, 0), (m) => m.painted > 10, 'meter 1 at -6 dB');
        const expected = meterFraction(-6) * first.meterHeight + 2.5;
        assert.ok(Math.abs(first.painted - expected) <= 2, `-6 dB: ${first.painted} px, expected ${expected}`);
        for (const c of [1, 2, 3, 4, 5]) assert.ok((await meterColumn(page, c)).painted <= 5, `meter ${c + 1} stays at the floor`);

        // 1.2 on the LFE (position 3): its sphere label turns red and a red hold line stays on its
        // meter after the tone has gone, until the display is clicked.
        await host.command('tone 3 1.2');
        await eventually(() => page.locator('#sphere-output-3').getAttribute('class'), (c) => c === 'control column below active over', 'LFE label over');
        assert.equal((await meterColumn(page, 3)).red, true);
        await host.command('tone 3 0');
        await eventually(() => page.locator('#sphere-output-3').getAttribute('class'), (c) => c === 'control column below', 'LFE label after the tone');
        assert.equal((await meterColumn(page, 3)).red, true, 'the hold line stays red');
        await page.locator('#meters').click();
        assert.equal((await meterColumn(page, 3)).red, false, 'a click resets the holds');

        // The same level on L at 0 dB and on the LFE at its default +10 dB: blobs of one size.
        await host.command('tone 0 0');
        await page.waitForTimeout(800);
        await host.command('tone 0,3 0.3');
        const sizes = await eventually(() => blobs(page, [0, 3]), (b) => b[0] > 0, 'blobs of L and LFE');
        assert.ok(Math.abs(sizes[0] - sizes[1]) < 1e-9 && sizes[0] >= 3 && sizes[0] <= 11 * Math.pow(0.3, 0.15) + 1e-6, JSON.stringify(sizes));

        // A muted channel's blob disappears and its meter is no longer lit.
        await clickSphereButton(page, 'mute', 0);
        await eventually(() => host.layout(), (l) => l.states[0] === 0, 'L muted at the processor');
        await host.command('tone 0,3 0.4');
        // The LFE's blob grows to the new level once the frame is drawn.
        await eventually(() => blobs(page, [3]), (b) => b[0] > 11 * Math.pow(0.3, 0.15) + 1e-6, 'blob of the LFE at the new level');
        assert.deepEqual(await blobs(page, [0]), [0]);
        assert.equal(await page.locator('#sphere-output-0').getAttribute('class'), 'control column inactive');
        assert.deepEqual(problems, []);
        await page.close();
    });
});

// Counts, from before the page's own scripts run, every timer and animation-frame callback (what
// wakes the page) and every canvas paint call.
function countActivity() {
    window.__activity = { wakes: 0, paints: 0 };
    const counted = (f) => (typeof f === 'function' ? function (...a) { window.__activity.wakes += 1; return f.apply(this, a); } : f);
    for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
        const original = window[name];
        window[name] = function (f, ...rest) { return original.call(window, counted(f), ...rest); };
    }
    for (const name of ['fillRect', 'clearRect', 'fillText', 'drawImage']) {
        const original = CanvasRenderingContext2D.prototype[name];
        CanvasRenderingContext2D.prototype[name] = function (...a) { window.__activity.paints += 1; return original.apply(this, a); };
    }
}

test('after the sound stops the meters fall to rest and then nothing is sent, woken or drawn; a new sound shows in the next frame', async () => {
    await withHost(['--channels', '2', '--silent'], async (host) => {
        const { page, problems } = await openHostPage(browser.context, host, { initScript: countActivity });
        await page.locator('#grp_meters .pushbutton[data-value="in"]').click();
        await page.evaluate(() => {
            window.__frames = [];
            window.__JUCE__.backend.addEventListener('juce::draw', (f) => window.__frames.push(Number(f?.inPeaks?.[0]) || 0));
            // What each draw left on the first input's meter.
            window.__drawn = [];
            const onDraw = window.BRM.onDraw.bind(window.BRM);
            window.BRM.onDraw = () => { onDraw(); window.__drawn.push(window.BRM._meterGeometry[0].barHeight); };
        });
        const activity = () => page.evaluate(() => ({ ...window.__activity, frames: window.__frames.length, draws: window.__drawn.length }));

        await host.command('tone 0 0.5');
        await eventually(() => meterColumn(page, 0), (m) => m.painted > 10, 'meter 1 lit');
        await eventually(() => blobs(page, [0]), (b) => b[0] > 0, 'blob of L');
        const playing = await activity();
        await page.waitForTimeout(500);
        const later = await activity();
        assert.ok(later.frames > playing.frames && later.draws > playing.draws, `frames flow while the tone plays: ${JSON.stringify([playing, later])}`);

        // Silence: the bar falls to its 2 px floor and the blob shrinks away.
        await host.command('tone 0 0');
        await eventually(() => meterColumn(page, 0), (m) => m.painted <= 5, 'meter 1 at rest');
        await eventually(() => blobs(page, [0]), (b) => b[0] === 0, 'blob of L gone');
        await page.waitForTimeout(1000);
        // Only node-side waits from here: the page's own clock is what is counted.
        const before = await activity();
        await page.waitForTimeout(2000);
        const after = await activity();
        assert.deepEqual({ frames: after.frames - before.frames, draws: after.draws - before.draws, wakes: after.wakes - before.wakes,
            paints: after.paints - before.paints }, { frames: 0, draws: 0, wakes: 0, paints: 0 }, 'an idle page');

        // The first frame after the silence carries the new sound, and the draw that follows shows it.
        const seen = after.frames;
        const drawn = after.draws;
        await host.command('tone 0 0.5');
        await eventually(() => meterColumn(page, 0), (m) => m.painted > 10, 'meter 1 lit again');
        const { frames, heights } = await page.evaluate(([f, d]) => ({ frames: window.__frames.slice(f), heights: window.__drawn.slice(d) }), [seen, drawn]);
        assert.ok(frames[0] > 0.4, `first frame after the silence: ${JSON.stringify(frames)}`);
        assert.ok(heights[0] > 0.1, `first draw after the silence: ${JSON.stringify(heights)}`);
        await eventually(() => blobs(page, [0]), (b) => b[0] > 0, 'blob of L again');
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('a tone on one input lights that channel\'s meter, label and blob only', async () => {
    await withHost(['--channels', '12', '--silent'], async (host) => {
        const { page, problems } = await open(host);
        await page.locator('#grp_meters .pushbutton[data-value="in"]').click();
        await host.command('tone 2 0.25');
        const only2 = (values, lit) => values.every((v, c) => lit(v) === (c === 2));
        await eventually(() => blobs(page, [...Array(12).keys()]), (b) => only2(b, (v) => v >= 3), 'blobs');
        const playing = () => page.evaluate(() => [...document.querySelectorAll('#sphere-controls .control')].map((c) => c.classList.contains('active')));
        await eventually(playing, (p) => only2(p, (v) => v), 'playing channels');
        const painted = [];
        for (let c = 0; c < 12; ++c) painted.push((await meterColumn(page, c)).painted);
        assert.ok(only2(painted, (p) => p > 20) && painted.every((p, c) => c === 2 || p <= 5), JSON.stringify(painted));
        // A steady tone gives equal frames; once it stops the channel goes dark again.
        await page.waitForTimeout(500);
        await host.command('tone 2 0');
        await eventually(playing, (p) => p.every((v) => !v), 'playing channels after the tone stops');
        await eventually(() => blobs(page, [2]), (b) => b[0] < 3, 'blob after the tone stops');
        await eventually(() => meterColumn(page, 2), (m) => m.painted <= 5, 'meter after the tone stops');
        assert.deepEqual(problems, []);
        await page.close();
    });
});
