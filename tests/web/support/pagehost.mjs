// Drives brm-pagehost: the real plug-in, prepared and playing in real time, with its editor's
// bridge serving the page. One command at a time over stdin; each answer is one line.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export class PageHost {
    static async start(args = []) {
        const binary = process.env.PRT_PAGEHOST;
        if (!binary) throw new Error('PRT_PAGEHOST is not set (run the page tests through ctest)');
        const host = new PageHost();
        host.child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
        host.lines = readline.createInterface({ input: host.child.stdout });
        host.waiting = [];
        host.pending = [];
        host.lines.on('line', (line) => {
            const w = host.waiting.shift();
            if (w) w(line); else host.pending.push(line);
        });
        host.exited = new Promise((resolve) => host.child.on('exit', resolve));
        host.address = await host.expect(/^address (\S+)$/);
        return host;
    }

    nextLine() {
        if (this.pending.length) return Promise.resolve(this.pending.shift());
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error('brm-pagehost did not answer')), 20000);
            this.waiting.push((line) => { clearTimeout(timer); resolve(line); });
        });
    }

    // Skips unrelated lines (the plug-in's own diagnostics) until one matches.
    async expect(pattern) {
        for (;;) {
            const line = await this.nextLine();
            const m = pattern.exec(line);
            if (m) return m[1];
            if (line.startsWith('error:')) throw new Error(`brm-pagehost: ${line}`);
        }
    }

    async command(text, pattern = /^(ok)$/) {
        this.child.stdin.write(`${text}\n`);
        return this.expect(pattern);
    }

    async get(name) { return Number(await this.command(`get ${name}`, new RegExp(`^value ${name} (\\S+)$`))); }
    async layout() { return JSON.parse(await this.command('layout', /^layout (.*)$/)); }
    // The renderer's position list: azimuth and elevation pairs as the patch hands them to the
    // renderer (azimuths negated: the page's L at +30 is -30 there), speakers first.
    async positions() { return JSON.parse(await this.command('positions', /^positions (.*)$/)); }

    async stop() {
        if (this.child.exitCode === null) this.child.stdin.end('quit\n');
        await this.exited;
    }
}
