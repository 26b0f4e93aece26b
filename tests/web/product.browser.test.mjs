// The product page in Debian's Chromium against the real plug-in behind its real bridge
// (brm-pagehost): what the user does reaches the processor, what the processor holds reaches the
// page, and opening the page changes nothing that is heard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launch, openPage } from './support/browser.mjs';
import { PageHost } from './support/pagehost.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withHost(args, body) {
    const host = await PageHost.start(args);
    try {
        await body(host);
    } finally {
        await host.stop();
    }
}

async function open(host) {
    const { page, problems } = await openPage(browser.context, host.address);
    await page.waitForSelector('#ov_container:not(.hidden)');
    return { page, problems };
}

// Waits until `read` gives a value that `ok` accepts, or fails with the last value.
async function eventually(read, ok, what, ms = 5000) {
    const end = Date.now() + ms;
    let value;
    for (;;) {
        value = await read();
        if (ok(value)) return value;
        if (Date.now() > end) assert.fail(`${what}: last value ${JSON.stringify(value)}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

async function dragBy(page, locator, dy, { shift = false } = {}) {
    const box = await locator.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(x, y + dy, { steps: 6 });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
}

async function clickSphereButton(page, kind, channel) {
    await page.locator(`#sphere-output-${channel}`).hover();
    await page.locator(`#sphere-${kind}-${channel}`).click();
}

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
        const { page, problems } = await open(host);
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

        // A host change reaches the page and is not sent back.
        await host.command('param Orientation 90');
        await eventually(() => page.evaluate(() => getComputedStyle(document.getElementById('param-orientation')).getPropertyValue('--value').trim()), (v) => v === '0.75', 'orientation knob');
        assert.equal(await host.get('Orientation'), 90);
        assert.deepEqual(problems, []);
        await page.close();
    });
});

test('solo and mute reach the processor\'s routing states; a reopened page keeps a muted channel muted', async () => {
    await withHost(['--channels', '6'], async (host) => {
        let { page } = await open(host);
        // Opening the page sent nothing: the processor still plays its own default.
        assert.deepEqual((await host.layout()).states, [1, 1, 1, 1, 1, 1]);
        await clickSphereButton(page, 'mute', 1);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,1,1,1,1', 'states after muting R');
        await clickSphereButton(page, 'solo', 4);
        await eventually(() => host.layout(), (l) => l.states.join() === '0,0,0,0,1,0', 'states after soloing Ls');
        await clickSphereButton(page, 'solo', 4);
        await eventually(() => host.layout(), (l) => l.states.join() === '1,0,1,1,1,1', 'states after un-soloing Ls');
        await page.close();

        ({ page } = await open(host));
        assert.equal(await page.locator('#sphere-mute-1').getAttribute('class'), 'button mute active');
        await page.waitForTimeout(300);
        assert.deepEqual((await host.layout()).states, [1, 0, 1, 1, 1, 1]);
        await page.close();
    });
});

test('the limiter light follows the processor\'s activity signal', async () => {
    await withHost(['--channels', '2'], async (host) => {
        const { page } = await open(host);
        const lit = () => page.evaluate(() => document.getElementById('limiter').classList.contains('over'));
        assert.equal(await lit(), false);
        await host.command('limiter');
        await eventually(lit, (v) => v === true, 'light after the activity signal');
        await eventually(lit, (v) => v === false, 'light once the signal is gone');
        await page.close();
    });
});

test('a layout chosen on the page reaches the processor and survives a saved state and a reload', async () => {
    await withHost(['--channels', '6'], async (host) => {
        let { page } = await open(host);
        await page.locator('#item-config').click();
        await page.locator('#menu-config-list > .category:nth-child(5) > .name').click();
        await page.locator('#menu-config-list .category.expanded .category:has(> .name:text-is("5.1")) > .name').click();
        await page.locator('label[for="14-3-config"]').click();
        // 5.1 Film: L C R Ls Rs LFE.
        await eventually(() => host.layout(), (l) => l.coordinates.join() === '30,0,0,0,-30,0,110,0,-110,0,0,-15', 'positions of 5.1 Film');
        await dragBy(page, page.locator('#editor-speaker-azm-0'), -10);
        await eventually(() => host.layout(), (l) => l.coordinates.slice(0, 6).join() === '20,0,0,0,-20,0', 'positions after moving L');
        const saved = await host.command('savestate', /^state (\S+)$/);

        // Another layout, then the saved state restored: the page shows the saved one again.
        await page.locator('label[for="14-1-config"]').click();
        await eventually(() => host.layout(), (l) => l.coordinates.join() === '30,0,-30,0,0,0,0,-15,110,0,-110,0', 'positions of 5.1 SMPTE');
        await host.command(`loadstate ${saved}`);
        await eventually(() => page.locator('#item-config').textContent(), (t) => t === '5.1 Film', 'layout name after the restore');
        await eventually(() => page.locator('#editor-speaker-azm-0').textContent(), (t) => t === '-20', 'L after the restore');
        await page.close();

        ({ page } = await open(host));
        assert.equal(await page.locator('#item-config').textContent(), '5.1 Film');
        assert.deepEqual((await host.layout()).coordinates.slice(0, 6), [20, 0, 0, 0, -20, 0]);
        await page.close();
    });
});

test('meter frames from the processor light the meter of the channel that plays, and only that one', async () => {
    await withHost(['--channels', '6', '--tone', '2'], async (host) => {
        const { page } = await open(host);
        const playing = () => page.evaluate(() => [...document.querySelectorAll('#sphere-controls .control')].map((c) => c.classList.contains('active')));
        await eventually(playing, (p) => p.join() === 'false,false,true,false,false,false', 'playing channels');
        const blobs = await page.evaluate(() => [0, 1, 2, 3, 4, 5].map((c) => Number(document.querySelector(`.sphere-meter-${c}`).dataset.percent || 0)));
        assert.ok(blobs[2] >= 3 && blobs.filter((b, i) => i !== 2).every((b) => b === 0), JSON.stringify(blobs));
        await page.close();
    });
});
