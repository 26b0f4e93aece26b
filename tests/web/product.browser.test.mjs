// The product page in Debian's Chromium against the real plug-in behind its real bridge
// (brm-pagehost): what the user does reaches the processor, what the processor holds reaches the
// page, and opening the page changes nothing that is heard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launch } from './support/browser.mjs';
import { withHost, openHostPage, eventually, dragBy, clickSphereButton, holdNextCall, savedState } from './support/session.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const open = (host) => openHostPage(browser.context, host);

test('the page loads whole from the plug-in; a screenshot at the default size is kept', async () => {
    await withHost(['--channels', '12'], async (host) => {
        const { page, problems } = await open(host);
        await page.waitForTimeout(500);
        const dir = process.env.PRT_ARTEFACTS || path.resolve('build/test-artefacts');
        mkdirSync(dir, { recursive: true });
        await page.screenshot({ path: path.join(dir, 'page-default-size.png') });
        assert.deepEqual(page.viewportSize(), { width: 1100, height: 679 });
        assert.equal(await page.locator('#item-config').textContent(), '7.1.4 Dolby');
        // Fonts and images arrived and decoded.
        const loaded = await page.evaluate(async () => {
            await document.fonts.ready;
            const imgs = [...document.images].map((i) => i.complete && i.naturalWidth > 0);
            return { fonts: ['Coolvetica', 'EXEPixelPerfect'].map((f) => document.fonts.check(`12px "${f}"`)), imgs };
        });
        assert.deepEqual(loaded.fonts, [true, true]);
        assert.ok(loaded.imgs.length >= 2 && loaded.imgs.every(Boolean), JSON.stringify(loaded.imgs));
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('knobs and buttons set the processor\'s parameters', async () => {
    await withHost(['--channels', '6'], async (host) => {
        const { page, problems, calls } = await open(host);
        await dragBy(page, page.locator('#param-volume'), -90);
        await eventually(() => host.get('Volume'), (v) => Math.abs(v - 6) < 1e-3, 'Volume after a 90 px drag');

        await page.locator('#param-volume').dblclick();
        await eventually(() => host.get('Volume'), (v) => Math.abs(v) < 1e-3, 'Volume after a double-click');
        // 228 px down with Shift: position 0.5 - 228/1800, -3.04 dB, shown as -3.0.
        await dragBy(page, page.locator('#param-volume'), 228, { shift: true });
        await eventually(() => host.get('Volume'), (v) => Math.abs(v + 3.04) < 0.01, 'Volume after a fine drag');
        assert.equal(await page.locator('#param-volume + input.value').inputValue(), '-3.0');

        assert.equal(await page.locator('#grp_limiter .pushbutton').getAttribute('class'), 'pushbutton ov_pointer_capture active');
        await page.locator('#grp_limiter .pushbutton').click();
        await eventually(() => host.get('Limiter'), (v) => v === 0, 'Limiter after clicking the lit button');
        await page.locator('#grp_mode .pushbutton[data-value="1"]').click();
        await eventually(() => host.get('Mode'), (v) => v === 1, 'Mode after clicking Movie');

        // Host changes reach the page and are never sent back.
        const before = calls.length;
        await host.command('param Orientation 90');
        await host.command('param Volume 12');
        await host.command('param Mode Music');
        await host.command('param Limiter 1');
        await host.command('param "Head Tracker" 1');
        const knob = (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).getPropertyValue('--value').trim(), id);
        await eventually(() => knob('param-orientation'), (v) => Math.abs(v - 0.75) < 1e-6, 'orientation knob');
        await eventually(() => knob('param-volume'), (v) => Math.abs(v - 0.875) < 1e-6, 'volume knob');
        await eventually(() => page.locator('#grp_limiter .pushbutton.active').count(), (n) => n === 1, 'limiter button');
        await eventually(() => page.locator('#grp_mode .pushbutton.active').textContent(), (t) => t === 'Music', 'mode button');
        await eventually(() => page.locator('#param-headTracker').getAttribute('class'), (c) => c.split(' ').includes('active'), 'head-tracking switch');
        await page.waitForTimeout(200);
        assert.deepEqual(calls.slice(before), []);
        assert.equal(await host.get('Orientation'), 90);
        assert.equal(await host.get('Volume'), 12);
        assert.deepEqual(problems, []);
        await page.close();
    });
});

// Each call of the page is a request of its own, answered on a thread of its own: under load a
// later call can overtake an earlier one. Here the first call of a drag is held back until the
// drag is over (its later moves are made meanwhile), and the host changes the parameter while it
// is dragged; the processor must still end at the drag's last value, and the knob with it.
test('a knob drag ends at its own last value, whatever is delayed or arrives meanwhile', async () => {
    await withHost(['--channels', '6'], async (host) => {
        const { page, problems, calls } = await open(host);
        let finished = 0;
        page.on('requestfinished', (r) => { if (r.url().includes('/__juce/call/setParamValue')) finished += 1; });
        const hold = await holdNextCall(page, 'setParamValue');
        await page.evaluate(() => {
            window.__hostVolumes = [];
            window.__JUCE__.backend.addEventListener('juce::param', (p) => window.__hostVolumes.push(p?.value));
        });

        const knob = page.locator('#param-volume');
        const box = await knob.boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x, y - 45, { steps: 5 });
        await host.command('param Volume -12');
        await page.waitForFunction(() => window.__hostVolumes.some((v) => Math.abs(v + 12) < 1e-6));
        await page.mouse.move(x, y - 90, { steps: 5 });
        await page.mouse.up();
        assert.ok(hold.held);
        await hold.release();

        const sent = () => calls.filter((c) => c.name === 'setParamValue').length;
        await eventually(async () => ({ answered: finished === sent(), volume: await host.get('Volume') }),
            (s) => s.answered && Math.abs(s.volume - 6) < 1e-3, 'Volume once every call of the drag is answered');
        const position = () => page.evaluate(() => getComputedStyle(document.getElementById('param-volume')).getPropertyValue('--value').trim());
        await eventually(position, (v) => Math.abs(v - 0.75) < 1e-6, 'volume knob after the drag');
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('solo and mute reach the processor\'s routing states; a reopened page keeps a muted channel muted', async () => {
    await withHost(['--channels', '6'], async (host) => {
        let { page, calls, problems } = await open(host);
        // Opening the page sent nothing: the processor still plays its own default.
        await page.waitForTimeout(300);
        assert.deepEqual(calls.map((c) => c.name), ['getPluginState', 'checkForUpdate']);
        assert.deepEqual((await host.layout()).states, [1, 1, 1, 1, 1, 1]);
        await clickSphereButton(page, 'mute', 1);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,1,1,1,1', 'states after muting R');
        await clickSphereButton(page, 'solo', 4);
        await eventually(() => host.layout(), (l) => l.states.join() === '0,0,0,0,1,0', 'states after soloing Ls');
        await clickSphereButton(page, 'solo', 4);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,1,1,1,1', 'states after un-soloing Ls');
        assert.deepEqual(problems, []);
        await page.close();

        ({ page, calls, problems } = await open(host));
        assert.equal(await page.locator('#sphere-mute-1').getAttribute('class'), 'button mute active');
        assert.equal(await page.locator('#sphere-mute-0').getAttribute('class'), 'button mute');
        await page.waitForTimeout(300);
        assert.deepEqual(calls.map((c) => c.name), ['getPluginState', 'checkForUpdate']);
        assert.deepEqual((await host.layout()).states, [1, 0, 1, 1, 1, 1]);
        // The next action sends the stored mute along with its own change.
        await clickSphereButton(page, 'mute', 4);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,1,1,0,1', 'states after muting Ls');
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('a state the host restores while the page is open is shown and nothing is sent back', async () => {
    await withHost(['--channels', '6'], async (host) => {
        const { page, calls, problems } = await open(host);
        await clickSphereButton(page, 'mute', 2);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,1,0,1,1,1', 'states after muting C');
        const centreMuted = await savedState(host);
        await clickSphereButton(page, 'mute', 2);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,1,1,1,1,1', 'states after un-muting C');
        await page.locator('#grp_meters .pushbutton[data-value="in"]').click();
        await eventually(async () => (await savedState(host)).json.state_ui?.meters?.page, (p) => p === 'in', 'stored meter page');

        const before = calls.length;
        await host.command(`loadstate ${centreMuted.b64}`);
        await eventually(() => page.locator('#sphere-mute-2').getAttribute('class'), (c) => c === 'button mute active', 'centre mute after the restore');
        assert.equal(await page.locator('#meters').getAttribute('data-page'), 'out');
        await page.waitForTimeout(300);
        assert.deepEqual(calls.slice(before), []);
        assert.deepEqual((await host.layout()).states, [1, 1, 0, 1, 1, 1]);
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('channel groups: an Alt-click turns solos into mutes, then solos the group alone', async () => {
    await withHost(['--channels', '6'], async (host) => {
        const { page, problems } = await open(host);
        assert.equal(await page.locator('#item-config').textContent(), '5.1 SMPTE');
        await clickSphereButton(page, 'solo', 0);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,0,0,0,0', 'states after soloing L');
        const toggles = () => page.evaluate(() => [...document.querySelectorAll('.group-toggle')].map((t) => [...t.classList].filter((c) => c !== 'toggle' && c !== 'group-toggle').join(' ')));
        assert.deepEqual(await toggles(), ['active partial', '', '', 'display-none', 'display-none']);
        await page.locator('.group-toggle[data-group="3"]').click({ modifiers: ['Alt'] });
        await eventually(() => host.layout(), (l) => l.states.join() === '0,0,0,0,1,1', 'states after the Alt-click');
        const buttons = await page.evaluate(() => [0, 1, 2, 3, 4, 5].map((c) => [
            document.getElementById(`sphere-solo-${c}`).classList.contains('active'),
            document.getElementById(`sphere-mute-${c}`).classList.contains('active')]));
        assert.deepEqual(buttons, [[false, true], [false, true], [false, true], [false, true], [false, false], [false, false]]);
        assert.deepEqual(await toggles(), ['', '', 'active', 'display-none', 'display-none']);
        // Clicking the only active group again brings every group back.
        await page.locator('.group-toggle[data-group="3"]').click({ modifiers: ['Alt'] });
        await eventually(() => host.layout(), (l) => l.states.join() === '1,1,1,1,1,1', 'states after the second Alt-click');
        assert.deepEqual(problems, []);
        await page.close();
    });
});

// A 1 kHz tone of peak 3 on both inputs of a stereo track reaches the ears far above full scale,
// so the output stage's lookahead limiter reduces the gain all the time; one of peak 0.25 stays
// below its threshold. (The room's moving reflections make a steady tone's level at the ears
// wander by about 1.5 dB either way: a full-scale tone, whose level hovers about the ceiling, would
// light the light only at times.) The light is lit while the limiter acts and goes out once the
// gain is back to unity; with "Limiter" off it stays dark whatever plays.
test('the limiter light is lit while the processor\'s limiter reduces the gain', async () => {
    await withHost(['--channels', '2', '--silent'], async (host) => {
        const { page, problems } = await open(host);
        // Every change of the light, recorded as it happens.
        await page.evaluate(() => {
            const light = document.getElementById('limiter');
            window.__light = [];
            new MutationObserver(() => {
                const lit = light.classList.contains('over');
                if (window.__light.at(-1) !== lit) window.__light.push(lit);
            }).observe(light, { attributes: true, attributeFilter: ['class'] });
        });
        const changes = () => page.evaluate(() => window.__light.join());
        const lit = () => page.evaluate(() => document.getElementById('limiter').classList.contains('over'));

        await host.command('tone 0,1 0.25');
        await page.waitForTimeout(500);
        assert.equal(await changes(), '', 'dark while the tone stays below the threshold');

        await host.command('tone 0,1 3');
        await eventually(lit, (l) => l, 'light once the limiter acts');
        // Equal frames are not sent while the tone stays steady: the light stays lit. (A starved
        // audio thread can leave one timer tick with a part of a block only, so this is read
        // after the stretch, not required at every instant.)
        await page.waitForTimeout(500);
        await eventually(lit, (l) => l, 'light while the limiter goes on acting');

        await host.command('param Limiter 0');
        await eventually(lit, (l) => !l, 'light with the limiter off');
        await page.waitForTimeout(300);
        assert.equal(await lit(), false, 'dark while the limiter is off, the tone still loud');
        await host.command('param Limiter 1');
        await eventually(lit, (l) => l, 'light with the limiter on again');

        // Stopped after a while of equal frames: the page still learns that the limiter rests.
        await page.waitForTimeout(500);
        await host.command('tone 0,1 0');
        await eventually(lit, (l) => !l, 'light once the tone stops');
        const after = await changes();
        await page.waitForTimeout(500);
        assert.equal(await changes(), after, 'dark from then on');
        assert.deepEqual(problems, []);
        await page.close();
    });
});
