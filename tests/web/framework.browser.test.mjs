// The page framework in Debian's Chromium, against a recording stand-in of the bridge: what the
// test host of the real plug-in (brm-pagehost) cannot make: a start-up reply held back, an update
// reply with a newer version, outside text with markup, a state that throws while applied, meter
// frames closer than 47 ms; also a stored state the page refuses and a track without inputs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer } from './support/static-server.mjs';
import { launch, openPage } from './support/browser.mjs';
import { makeFonts } from './support/fonts.mjs';
import { pluginState, layout51 } from './support/fixtures.mjs';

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

// Opens the page with the given getPluginState reply (and stand-in settings) and waits for it.
async function open(reply, fake = {}) {
    const { page, problems } = await openPage(browser.context, server.url, {
        beforeLoad: (p) => p.addInitScript(([r, f]) => { window.__fake = { replies: { getPluginState: r }, ...f }; }, [reply, fake]),
    });
    if (!fake.holdState) await page.waitForSelector('#ov_container:not(.hidden)');
    return { page, problems };
}
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);

test('start-up: state asked first, events subscribed before the reply, product area shown after it, nothing sent back', async () => {
    const { page, problems } = await open(pluginState({ state: layout51(), uiState: { meters: { page: 'in' } } }), { holdState: true });
    await page.waitForFunction(() => window.__fake.log.includes('call checkForUpdate'));
    const log = await page.evaluate(() => window.__fake.log.slice());
    assert.deepEqual(log, ['call getPluginState', 'listen juce::state', 'listen juce::track', 'listen juce::param',
        'listen juce::draw', 'listen juce::bypass', 'listen juce::versioncheck', 'call checkForUpdate']);
    assert.deepEqual((await calls(page, 'getPluginState'))[0].args, ['Mode', 'Contour', 'Volume', 'Limiter', 'Orientation', 'Head Tracker']);
    assert.equal(await page.locator('#ov_container').getAttribute('class'), 'hidden row');

    // Events that come before the reply wait for it: a track event applied now would load the
    // default layout and send it over the stored one.
    await emit(page, 'juce::track', { name: 'Track 1', numOutputChannels: 2, numInputChannels: 6 });
    await emit(page, 'juce::draw', { inPeaks: new Array(32).fill(0.5), outPeaks: [0.5, 0.5], limiterState: false, headTracker: { enabled: false } });
    await page.evaluate(() => window.__fake.releaseState());
    await page.waitForSelector('#ov_container:not(.hidden)');
    await page.waitForTimeout(300);
    // Opening the page changes nothing the user hears: no state, view state or parameter is sent.
    assert.deepEqual((await calls(page)).map((c) => c.name), ['getPluginState', 'checkForUpdate']);
    assert.equal(await page.locator('#item-config').textContent(), '5.1 SMPTE');
    assert.equal(await page.locator('#meters').getAttribute('data-page'), 'in');
    assert.deepEqual(problems, []);
    await page.close();
});

test('update notice only for another version with a newer timestamp; outside text never becomes markup', async () => {
    const cases = [
        // payload, notice shown
        [{ status: 'success', data: { version: '1.0.3', timestamp: '1793290299' } }, true],
        [{ status: 'success', data: { version: '1.0.3', timestamp: '0' } }, false],
        [{ status: 'success', data: { version: '1.0.2', timestamp: '1893290298' } }, false],
        [{ status: 'error', data: { version: '1.0.3', timestamp: '1893290298' } }, false],
        [{ status: 'success', data: { version: '<img src=x onerror="window.__injected=1">2.0', timestamp: 1893290298 } }, true],
    ];
    for (const [payload, shown] of cases) {
        const { page } = await open(pluginState({ state: layout51() }), {
            initialisationData: {
                productName: ['Brellum <b id="injected">ZODOROD</b>'], productVersion: ['1.0.2'], productBuildNumber: ['15'],
                vendorName: ['TAVIR by Orvane'], productBuildTimestamp: ['1793290298'],
            },
        });
        await emit(page, 'juce::versioncheck', payload);
        const notice = page.locator('#ov_notification_update');
        assert.equal(await notice.isVisible(), shown, JSON.stringify(payload));
        if (shown) assert.equal(await page.locator('#ov_notification_update .field_latestProductVersion').textContent(), payload.data.version);
        assert.equal(await page.locator('#injected').count(), 0);
        assert.equal(await page.locator('img[src=x]').count(), 0);
        assert.equal(await page.locator('#dialog .field_productName').textContent(), 'Brellum <b id="injected">ZODOROD</b>');
        if (shown) {
            await notice.click();
            assert.equal((await calls(page, 'openProductURL')).length, 1);
        }
        await page.close();
    }
});

test('state lock: a failure while applying the plug-in\'s state leaves later changes still sent', async () => {
    const { page } = await open(pluginState({ state: layout51() }));
    await page.evaluate(() => window.__fake.emit('juce::state', { get state() { throw new Error('broken state'); }, uiState: {} }));
    await page.locator('#sphere-output-0').hover();
    await page.locator('#sphere-solo-0').click();
    const sent = await calls(page, 'setState');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args[0].states, [1, 0, 0, 0, 0, 0]);
    await page.close();
});

test('a malformed stored state is ignored: the page keeps the default layout of the track and sends nothing', async () => {
    const broken = { ...layout51() };
    delete broken.siblings;
    const { page, problems } = await open(pluginState({ inputs: 12, state: broken, uiState: 'not an object' }));
    assert.equal(await page.locator('#item-config').textContent(), '7.1.4 Dolby');
    assert.deepEqual(await calls(page, 'setState'), []);
    assert.deepEqual(problems, []);
    await page.close();
});

// The plug-in sends frames at most every 47 ms, so this burst can only be made with the stand-in.
test('frames closer together than a display frame are drawn once: the latest shows, a limiter activity in between still lights', async () => {
    const { page } = await open(pluginState({ inputs: 6, state: layout51() }));
    const result = await page.evaluate(() => new Promise((resolve) => {
        const drawn = [];
        const onDraw = window.BRM.onDraw.bind(window.BRM);
        window.BRM.onDraw = () => { drawn.push(window.BRM.lastData?.tag); onDraw(); };
        const f = (tag, v, limiterState) => ({ tag, inPeaks: [0, 0, 0, v, ...new Array(28).fill(0)], outPeaks: [0, 0], limiterState, headTracker: { enabled: false } });
        window.__fake.emit('juce::draw', f('first', 0.5, false));
        window.__fake.emit('juce::draw', f('second', 0.6, true));
        window.__fake.emit('juce::draw', f('third', 0, false));
        const report = () => resolve({
            drawn,
            active: document.getElementById('sphere-output-3').classList.contains('active'),
            limiter: document.getElementById('limiter').classList.contains('over'),
        });
        // A loaded machine can take long for the first draw: wait for it, then a while longer
        // for any draw that should not come.
        const start = performance.now();
        const wait = () => {
            if (drawn.length > 0 || performance.now() - start > 5000) setTimeout(report, 200);
            else setTimeout(wait, 20);
        };
        wait();
    }));
    // Other redraws (a resize, a late layout refresh) may draw the latest frame again; the earlier
    // frames are never drawn.
    assert.ok(result.drawn.length >= 1 && result.drawn.every((t) => t === 'third'), JSON.stringify(result.drawn));
    assert.deepEqual({ active: result.active, limiter: result.limiter }, { active: false, limiter: true });
    await page.close();
});

// A processor that was never prepared (a stand-alone build without an audio device) reports no
// inputs; the page shows no layout until it has some.
test('a track without inputs loads no layout; the first inputs bring the default layout', async () => {
    const { page, problems } = await open(pluginState({ inputs: 0 }));
    assert.equal((await page.locator('#item-config').textContent()).trim(), '');
    assert.equal(await page.locator('#sphere-controls .control').count(), 0);
    await emit(page, 'juce::track', { name: 'Track 1', numOutputChannels: 2, numInputChannels: 6 });
    assert.equal(await page.locator('#item-config').textContent(), '5.1 SMPTE');
    assert.equal(await page.locator('#sphere-controls .control').count(), 6);
    assert.deepEqual(problems, []);
    await page.close();
});
