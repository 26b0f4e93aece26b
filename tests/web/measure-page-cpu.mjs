// Measures the page's scripting and total main-thread time in headless Chromium while meter
// frames arrive at the editor timer's rate (every 47 ms, 12 channels, every value changing), and
// counts the frames drawn against the frames received. A measurement, not a test: it prints.
//
//   node tests/web/measure-page-cpu.mjs [seconds]
import { startStaticServer } from './support/static-server.mjs';
import { launch, openPage } from './support/browser.mjs';
import { makeFonts } from './support/fonts.mjs';
import { pluginState } from './support/fixtures.mjs';

const seconds = Number(process.argv[2]) || 10;
const server = await startStaticServer({ fontDir: makeFonts() });
const browser = await launch();
const { page } = await openPage(browser.context, server.url, {
    beforeLoad: (p) => p.addInitScript((r) => { window.__fake = { replies: { getPluginState: r } }; }, pluginState({ inputs: 12 })),
});
await page.waitForSelector('#ov_container:not(.hidden)');
await page.evaluate(() => {
    const plugin = window.BRM;
    window.__draws = 0;
    const onDraw = plugin.onDraw.bind(plugin);
    plugin.onDraw = () => { window.__draws += 1; onDraw(); };
});
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));

for (const meterPage of ['in', 'out']) {
    await page.evaluate((p) => { document.getElementById('meters').dataset.page = p; window.__draws = 0; }, meterPage);
    const before = await metrics();
    const t0 = Date.now();
    const sent = await page.evaluate((ms) => new Promise((resolve) => {
        let n = 0;
        const timer = setInterval(() => {
            const t = performance.now() / 1000;
            const inPeaks = Array.from({ length: 32 }, (_, i) => (i < 12 ? 0.3 + 0.3 * Math.sin(t * 3 + i) ** 2 : 0));
            window.__fake.emit('juce::draw', { inPeaks, outPeaks: [0.5 + 0.2 * Math.sin(t), 0.4], limiterState: n % 20 === 0, headTracker: { yaw: 0, pitch: 0, roll: 0, enabled: false } });
            n += 1;
        }, 47);
        setTimeout(() => { clearInterval(timer); resolve(n); }, ms);
    }), seconds * 1000);
    await page.waitForTimeout(100);
    const after = await metrics();
    const wall = (Date.now() - t0) / 1000;
    const draws = await page.evaluate(() => window.__draws);
    const pct = (k) => (100 * (after[k] - before[k]) / wall).toFixed(1);
    console.log(`meters "${meterPage}": ${wall.toFixed(1)} s, frames received ${sent}, drawn ${draws}; `
        + `scripting ${pct('ScriptDuration')} % of one core, all main-thread tasks ${pct('TaskDuration')} %, `
        + `layout ${pct('LayoutDuration')} %, style ${pct('RecalcStyleDuration')} %`);
}
await browser.close();
await server.close();
