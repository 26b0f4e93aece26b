// Measures the page's scripting and total main-thread time in headless Chromium while the real
// plug-in (brm-pagehost, its built-in test signal on every input) sends meter frames at the editor
// timer's rate, and counts the frames drawn against the frames received. A measurement, not a
// test: it prints one line per channel count and meter page.
//
//   node tests/web/measure-page-cpu.mjs [seconds] [channels...]
//   (PRT_PAGEHOST defaults to build/tools/brmpagehost/brm-pagehost)
import path from 'node:path';
import { launch } from './support/browser.mjs';
import { withHost, openHostPage } from './support/session.mjs';

process.env.PRT_PAGEHOST ||= path.resolve('build/tools/brmpagehost/brm-pagehost');
const seconds = Number(process.argv[2]) || 10;
const counts = process.argv.slice(3).map(Number);
const browser = await launch();

for (const channels of counts.length ? counts : [12, 32]) {
    await withHost(['--channels', String(channels)], async (host) => {
        const { page } = await openHostPage(browser.context, host);
        await page.evaluate(() => {
            window.__received = 0;
            window.__draws = 0;
            window.__JUCE__.backend.addEventListener('juce::draw', () => { window.__received += 1; });
            const onDraw = window.BRM.onDraw.bind(window.BRM);
            window.BRM.onDraw = () => { window.__draws += 1; onDraw(); };
        });
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Performance.enable');
        const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
        for (const meterPage of ['in', 'out']) {
            await page.locator(`#grp_meters .pushbutton[data-value="${meterPage}"]`).click();
            await page.evaluate(() => { window.__received = 0; window.__draws = 0; });
            const before = await metrics();
            const t0 = Date.now();
            await page.waitForTimeout(seconds * 1000);
            const after = await metrics();
            const wall = (Date.now() - t0) / 1000;
            const { received, draws } = await page.evaluate(() => ({ received: window.__received, draws: window.__draws }));
            const pct = (k) => (100 * (after[k] - before[k]) / wall).toFixed(1);
            console.log(`${channels} channels, meters "${meterPage}": ${wall.toFixed(1)} s, frames received ${received}, drawn ${draws}; `
                + `scripting ${pct('ScriptDuration')} % of one core, all main-thread tasks ${pct('TaskDuration')} %, `
                + `layout ${pct('LayoutDuration')} %, style ${pct('RecalcStyleDuration')} %`);
        }
        await cdp.detach();
        await page.close();
    });
}
await browser.close();
