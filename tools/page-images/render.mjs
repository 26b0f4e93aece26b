// Renders the page's raster images from our own drawings in Debian's Chromium, then converts
// them with ImageMagick. Run by hand after changing a drawing; the results stay in web/img/.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const out = path.join(here, '../../web/img');
const tmp = mkdtempSync(path.join(tmpdir(), 'page-images-'));
const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
const raster = async (name, width, height) => {
    await page.setViewportSize({ width, height });
    const markup = readFileSync(path.join(here, `${name}.svg`), 'utf8');
    await page.setContent(`<html><body style="margin:0;background:transparent">${markup}</body></html>`);
    const file = path.join(tmp, `${name}.png`);
    await page.locator('svg').screenshot({ path: file, omitBackground: true });
    return file;
};
copyFileSync(path.join(here, 'compass.svg'), path.join(out, 'compass.svg'));
copyFileSync(path.join(here, 'tavir.svg'), path.join(out, 'tavir.svg'));
copyFileSync(await raster('led', 64, 64), path.join(out, 'led.png'));
copyFileSync(await raster('led_on', 64, 64), path.join(out, 'led_on.png'));
execFileSync('convert', [await raster('stainless_steel', 400, 200), '-quality', '85', path.join(out, 'stainless_steel.jpg')]);
// Film grain: grey noise, seeded so that the file does not change between runs.
execFileSync('convert', ['-seed', '7', '-size', '350x225', 'xc:gray50', '+noise', 'Gaussian', '-colorspace', 'gray', '-quality', '80', path.join(out, 'noise.jpg')]);
await browser.close();
