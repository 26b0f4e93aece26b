// What the browser tests against brm-pagehost share: a host per test, the page opened from it with
// every native call recorded, waiting for a value, pointer drags and the saved state's JSON.
import assert from 'node:assert/strict';
import { openPage } from './browser.mjs';
import { PageHost } from './pagehost.mjs';

export async function withHost(args, body) {
    const host = await PageHost.start(args);
    try {
        await body(host);
    } finally {
        await host.stop();
    }
}

// Opens the page the host serves and waits until the product area shows. `calls` lists the
// native functions the page called, in order, as the bridge received them. `initScript` runs in
// the page before its own scripts.
export async function openHostPage(context, host, { initScript } = {}) {
    const calls = [];
    const { page, problems } = await openPage(context, host.address, {
        beforeLoad: async (p) => {
            if (initScript) await p.addInitScript(initScript);
            p.on('request', (r) => {
                const m = /\/__juce\/call\/([^/?]+)/.exec(r.url());
                if (m) calls.push({ name: m[1], args: JSON.parse(r.postData() || '[]') });
            });
        },
    });
    await page.waitForSelector('#ov_container:not(.hidden)');
    // Events sent before the stream is open are not kept for the page.
    await page.waitForFunction(() => window.__JUCE__?.backend?.source?.readyState === 1);
    return { page, problems, calls };
}

// Waits until `read` gives a value that `ok` accepts, or fails with the last value.
export async function eventually(read, ok, what, ms = 5000) {
    const end = Date.now() + ms;
    let value;
    for (;;) {
        value = await read();
        if (ok(value)) return value;
        if (Date.now() > end) assert.fail(`${what}: last value ${JSON.stringify(value)}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

export async function dragBy(page, locator, dy, { shift = false, dx = 0, steps = 10 } = {}) {
    const box = await locator.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
}

// Holds the page's next call of the native function `name` back until `release()`; the page's
// later calls are not held. Under load the bridge's requests can be answered in any order: this
// gives the worst one, an early call applied last.
export async function holdNextCall(page, name) {
    const pattern = `**/__juce/call/${name}`;
    let release;
    const released = new Promise((r) => { release = r; });
    const hold = { held: false };
    let sent = Promise.resolve();
    await page.route(pattern, async (route) => {
        if (!hold.held) {
            hold.held = true;
            sent = released.then(() => route.continue());
            await sent;
            return;
        }
        await route.continue();
    });
    hold.release = async () => {
        release();
        await sent;
        await page.unroute(pattern);
    };
    return hold;
}

export async function clickSphereButton(page, kind, channel) {
    await page.locator(`#sphere-output-${channel}`).hover();
    await page.locator(`#sphere-${kind}-${channel}`).click();
}

// The plug-in's saved state as the host would store it, parsed (JSON text and a zero byte).
export async function savedState(host) {
    const b64 = await host.command('savestate', /^state (\S+)$/);
    const text = Buffer.from(b64, 'base64').toString('utf8').replace(/\0$/, '');
    return { b64, json: JSON.parse(text) };
}

// Numbers equal within a tolerance (the renderer's list passes the rotation in doubles).
export function near(actual, expected, tolerance = 1e-6) {
    return actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}
