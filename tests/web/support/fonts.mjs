// The page's two fonts, converted from Debian's font packages the way the build does.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const FONT_SOURCES = {
    'Coolvetica.woff': '/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf',
    'EXEPixelPerfectEdited.woff2': '/usr/share/fonts/truetype/3270/3270SemiCondensed-Regular.ttf',
};

export function makeFonts() {
    const dir = mkdtempSync(path.join(tmpdir(), 'prt-fonts-'));
    for (const [name, source] of Object.entries(FONT_SOURCES)) {
        if (!existsSync(source)) throw new Error(`${source} missing: install the font packages scripts/setup.sh lists`);
        const ext = path.extname(source);
        const copy = path.join(dir, path.basename(name, path.extname(name)) + ext);
        copyFileSync(source, copy);
        if (name.endsWith('.woff2')) execFileSync('woff2_compress', [copy], { stdio: 'ignore' });
        else execFileSync('sfnt2woff', [copy], { stdio: 'ignore' });
    }
    return dir;
}
