'use strict';
// The Developer view: dev servers and the ports they hold, coding agents and
// project processes, local AI model servers, graphics memory, WSL and Docker.
// It asks on entry, on Refresh and after a Stop; it does not poll. Also the
// page-wide Stop flow of every data-kill button.

// The view's own names stay in this block: the page reaches it through views.dev.
{
  // Process-name prefixes of dev servers, compared case-insensitively with the
  // start of the name, so "node" also takes "node.exe".
  const DEV_NAMES = ['node', 'python', 'pythonw', 'java', 'javaw', 'dotnet', 'deno', 'bun', 'ruby', 'php', 'go',
    'postgres', 'mysqld', 'mariadbd', 'redis-server', 'mongod', 'nginx', 'httpd', 'caddy', 'ollama', 'lm studio',
    'docker', 'com.docker', 'wslrelay', 'code', 'cursor', 'uvicorn', 'hugo'];
  const DEV_KINDS = ['dev', 'ai', 'agent'];
  // A listening address that takes connections from other machines, as a whole
  // entry of the ", "-joined list ("10.0.0.0" or "::1" are not it).
  const ANY_ADDRESS = /(^|, )(0\.0\.0\.0|::)(,|$)/;
  const PORT_COLUMNS = 7;
  const GROUP_COLUMNS = 7;

  function objects(list) {
    return asList(list).filter(x => x && typeof x === 'object');
  }

  function isDevServer(p) {
    const name = asText(p.name).toLowerCase();
    if (!name) return false;
    return DEV_KINDS.includes(p.kind) || DEV_NAMES.some(prefix => name.startsWith(prefix));
  }

  // A pid the Stop button may carry: not the idle or System process, nor any
  // other part of Windows.
  function stoppable(p) {
    const pid = num(p.pid);
    return Number.isSafeInteger(pid) && pid > 4 && p.kind !== 'system';
  }

  function reachable(address) {
    const text = asText(address);
    return ANY_ADDRESS.test(text)
      ? html`<span class="tag warn" title="${text}">Your network</span>`
      : html`<span class="muted" title="${text}">This PC only</span>`;
  }

  // A label and its value, each text or markup.
  function line(label, value, valueClass = '') {
    const cls = valueClass ? html` class="${valueClass}"` : '';
    return html`<div class="kv"><span>${label}</span><span${cls}>${value}</span></div>`;
  }

  views.dev = {
    allPorts: false,
    data: null,
    // Only the latest of overlapping asks is drawn.
    asked: 0,

    enter(main) {
      main.innerHTML = '<div class="page"><div class="page-head"><div><h1>Developer</h1>' +
        `<p class="lede">Dev servers and the ports they hold, coding agents and what they left running, ${
          onLinux() ? 'and local AI models' : 'local AI models, WSL and Docker'}.</p></div>` +
        '<div class="actions"><button type="button" class="btn" data-refresh>Refresh</button></div></div>' +
        `<div id="dev-body"><p class="loading"><span class="spinner"></span>Checking ports, ${
          onLinux() ? '' : 'WSL, Docker '}and local AI…</p></div></div>`;
      this.refresh();
    },

    async refresh() {
      const ask = ++this.asked;
      let answer;
      try {
        answer = await call('devtools');
      } catch (err) {
        const body = $('#dev-body');
        if (ask === this.asked && current === 'dev' && body) body.innerHTML = html`<p class="error">${err}</p>`;
        return;
      }
      if (ask !== this.asked) return;
      this.data = answer && typeof answer === 'object' ? answer : {};
      if (current === 'dev') this.render();
    },

    render() {
      const body = $('#dev-body');
      const d = this.data;
      if (!body || !d) return;
      const main = $('#main');
      const top = main.scrollTop;
      // Linux has no WSL, and the program reads neither Docker nor graphics
      // use there: those panels could only ever say so.
      const linux = onLinux();
      const panels = linux ? [this.models(d)] : [this.models(d), this.graphics(d), this.wsl(d), this.docker(d)];
      body.innerHTML = html`${this.ports(d)}${this.groups(d)}${''
      }<section><h2>${linux ? 'Local AI' : 'Local AI, WSL and Docker'}</h2><div class="dev-grid">${panels}</div></section>`;
      main.scrollTop = top;
    },

    // ---- dev servers and ports ------------------------------------------------------

    ports(d) {
      const shown = objects(d.ports).filter(p => this.allPorts || isDevServer(p));
      const colors = procColors(shown.map(p => asText(p.name) || String(p.pid)));
      const rows = shown.length ? shown.map((p, i) => this.portRow(p, colors[i]))
        : html`<tr><td colspan="${PORT_COLUMNS}" class="empty">No dev servers listening. Tick “Show every listening port” to see everything.</td></tr>`;
      const all = html`<input type="checkbox" data-dev-all${this.allPorts ? raw(' checked') : ''}>`;
      return html`<section>${[
        html`<div class="section-head"><h2>Dev servers and ports</h2>`,
        html`<label class="dev-all"><span class="switch">${all}<span></span></span>Show every listening port</label></div>`,
        html`<div class="panel table"><table class="dev-table ports-table sticky-end">`,
        html`<thead><tr><th class="c-port">Port</th><th class="c-name">Process</th><th class="c-project">Project</th><th class="c-reach">Reachable from</th>`,
        html`<th class="r c-time">Running for</th><th class="r c-mem">Memory</th><th class="c-act"></th></tr></thead>`,
        html`<tbody>${rows}</tbody></table></div></section>`,
      ]}`;
    },

    portRow(p, color) {
      const name = asText(p.name);
      const cmd = asText(p.cmd);
      const who = name ? html`<b>${iso(name)}</b>` : html`PID ${p.pid}`;
      const process = html`${who}${cmd ? html`<span class="sub" title="${cmd}">${iso(cmd)}</span>` : ''}`;
      const project = asText(p.project)
        ? html`<td class="c-project one-line" title="${p.cwd}">${iso(p.project)}</td>` : html`<td class="c-project"><span class="muted">–</span></td>`;
      const secs = num(p.runSecs);
      const mem = num(p.mem);
      const stop = !stoppable(p) ? ''
        : html`<button type="button" class="btn small danger" data-kill="${p.pid}" data-name="${`${name || p.pid} on port ${p.port ?? ''}`}">Stop</button>`;
      return html`<tr class="pc pc${color}">${[
        html`<td class="c-port"><b>${p.port}</b></td><td class="c-name name-cell fill one-line" title="${name}">${process}</td>`,
        html`${project}<td class="c-reach">${reachable(p.address)}</td><td class="c-time r">${secs ? fmtDur(secs) : ''}</td>`,
        html`<td class="c-mem r">${mem ? fmtBytes(mem) : ''}</td><td class="c-act r">${stop}</td>`,
      ]}</tr>`;
    },

    // ---- coding agents and project processes -------------------------------------

    groups(d) {
      const shown = objects(d.groups)
        .filter(g => g.kind === 'agent' || (g.kind === 'dev' && asText(g.key).includes(':')));
      const colors = procColors(shown.map(g => asText(g.key)));
      const rows = shown.length ? shown.map((g, i) => this.groupRow(g, colors[i]))
        : html`<tr><td colspan="${GROUP_COLUMNS}" class="empty">No coding agents or project processes running.</td></tr>`;
      const note = shown.some(g => g.orphan === true)
        ? html`<p class="note">“Left running” means the terminal or editor that started it has closed, so it's probably forgotten. Ending it frees its memory.</p>` : '';
      return html`<section>${[
        html`<h2>Coding agents and dev processes</h2><div class="panel table"><table class="dev-table groups-table sticky-end">`,
        html`<thead><tr><th class="c-name">Running</th><th class="c-kind"></th><th class="r c-count">Processes</th><th class="r c-cpu">CPU</th>`,
        html`<th class="r c-mem">Memory</th><th class="r c-time">Running for</th><th class="c-act"></th></tr></thead>`,
        html`<tbody>${rows}</tbody></table></div>${note}</section>`,
      ]}`;
    },

    groupRow(g, color) {
      const where = asText(g.cwd) || asText(g.exe);
      const sub = where ? html`<span class="sub" title="${g.cwd}">${iso(where)}</span>` : '';
      const orphan = g.orphan === true
        ? html` <span class="kind orphan" title="The terminal or app that launched it has closed">Left running</span>` : '';
      return html`<tr class="pc pc${color}">${[
        html`<td class="c-name name-cell fill one-line" title="${g.name}"><b>${iso(g.name)}</b>${sub}</td>`,
        html`<td class="c-kind">${kindTag(g.kind)}${orphan}</td><td class="c-count r">${num(g.count)}</td>`,
        html`<td class="c-cpu r">${fixed1(num(g.cpu))}%</td><td class="c-mem r">${fmtBytes(g.mem)}</td>`,
        html`<td class="c-time r">${fmtDur(g.run_secs)}</td>`,
        html`<td class="c-act r"><button type="button" class="btn small danger" data-end="${g.key}" data-name="${g.name}">End</button></td>`,
      ]}</tr>`;
    },

    // ---- the four panels ---------------------------------------------------------------

    models(d) {
      const ollama = d.ollama && typeof d.ollama === 'object' ? d.ollama : null;
      const lmstudio = d.lmstudio && typeof d.lmstudio === 'object' ? d.lmstudio : null;
      const ai = objects(d.groups).filter(g => g.kind === 'ai');
      const loaded = ollama ? objects(ollama.models) : [];
      const h = [];
      if (ollama) {
        h.push(loaded.length ? loaded.map(m => {
          const size = num(m.size);
          const vram = num(m.vram);
          // No share of an unknown size.
          const share = vram > 0 && size > 0 ? `, ${Math.round(vram / size * 100)}% on GPU` : '';
          return line(html`<b>${iso(m.name)}</b>`, fmtBytes(size) + share, 'num');
        }) : line('Ollama', 'running, no model loaded', 'muted'));
      }
      if (lmstudio) h.push(objects(lmstudio.models).map(m => line(iso(m.name), 'LM Studio', 'muted')));
      h.push(ai.map(g => line(html`${iso(g.name)} memory`, fmtBytes(g.mem), 'num')));
      if (!ollama && !lmstudio && !ai.length) h.push(html`<p class="empty">No local model servers running.</p>`);
      if (loaded.length) h.push(html`<p class="note">Loaded models hold memory until they time out. <code>ollama stop &lt;model&gt;</code> frees it now.</p>`);
      return html`<div class="panel"><h3>Local AI models</h3>${h}</div>`;
    },

    graphics(d) {
      const gpu = d.gpu && typeof d.gpu === 'object' ? d.gpu : {};
      const cards = objects(gpu.cards);
      const h = cards.length ? cards.map(c => {
        const card = line(iso(shortGpu(c.name)), `${fmtPct(c.busy)} busy`, 'num');
        const vram = num(c.vram);
        if (c.integrated !== true && vram > 0) {
          const used = num(c.used);
          const text = html`<p class="muted">${fmtBytes(used)} of ${fmtBytes(vram)} used</p>`;
          return html`${card}<div class="dev-vram">${bar(used / vram * 100, 80, 90)}${text}</div>`;
        }
        return card;
      }) : html`<p class="empty">Windows isn't reporting graphics use.</p>`;
      const apps = objects(gpu.apps).map(a => line(iso(a.name), fmtBytes(a.vram), 'muted'));
      return html`<div class="panel"><h3>Graphics memory</h3>${h}${apps}<a class="btn small" href="#graphics">Open Graphics</a></div>`;
    },

    wsl(d) {
      const wsl = d.wsl && typeof d.wsl === 'object' ? d.wsl : null;
      const distros = wsl ? objects(wsl.distros) : [];
      if (!distros.length) return html`<div class="panel"><h3>WSL</h3><p class="empty">WSL isn't installed.</p></div>`;
      const h = distros.map(x => line(html`${iso(x.name)}${x.default === true ? ' (default)' : ''}`, x.state,
        x.state === 'Running' ? '' : 'muted'));
      const vm = objects(d.groups).find(g => g.key === 'vmmemwsl') || objects(d.groups).find(g => g.key === 'vmmem');
      if (vm) h.push(line('Virtual machine memory', fmtBytes(vm.mem), 'num'));
      const limit = asText(wsl.memoryLimit);
      const note = limit ? html`Memory is capped at ${iso(limit)}.`
        : 'No memory cap set, so WSL and Docker can take up to half your RAM and keep it.';
      h.push(html`<p class="note">${note}${vm ? html` <code>wsl --shutdown</code> gives it all back.` : ''}</p>`,
        html`<button type="button" class="btn small" data-tool="wslconfig">${limit ? 'Edit .wslconfig' : 'Set a memory cap'}</button>`);
      return html`<div class="panel"><h3>WSL</h3>${h}</div>`;
    },

    docker(d) {
      const docker = d.docker && typeof d.docker === 'object' ? d.docker : null;
      let h;
      if (!docker) {
        h = html`<p class="empty">Docker isn't installed.</p>`;
      } else if (docker.engine !== 'running') {
        h = html`<p class="empty">Docker is ${docker.engine}.</p>`;
      } else {
        const containers = objects(docker.containers);
        const list = containers.length ? containers.map(c => {
          const name = html`<span title="${c.image}">${iso(c.name)}</span>`;
          return c.state === 'running' ? line(name, asText(c.mem) || 'running') : line(name, c.status, 'muted');
        }) : html`<p class="empty">No containers.</p>`;
        h = html`${list}<p class="note"><code>docker system prune</code> removes stopped containers and unused images.</p>`;
      }
      return html`<div class="panel"><h3>Docker</h3>${h}</div>`;
    },

    // ---- Stop ------------------------------------------------------------------------------

    async stop(button) {
      const pid = Number(button.getAttribute('data-kill'));
      const name = isoText(button.getAttribute('data-name') ?? '');
      if (!Number.isSafeInteger(pid) || pid <= 4) return;
      const ok = await confirmBox(`Stop ${name}?`, 'This ends the process holding the port. Unsaved work in it will be lost.', 'Stop it');
      if (!ok) return;
      button.disabled = true;
      let answer;
      try {
        answer = await call('end_process', { pid });
      } catch (err) {
        toast(String(err));
        button.disabled = false;
        return;
      }
      // A refusal with its reason (the program's own row) says so.
      const refusal = answer && typeof answer.error === 'string' ? answer.error : "It didn't stop. It may need administrator rights.";
      toast(answer && answer.ok === true ? `Stopped ${name}` : refusal);
      if (current === 'dev') this.refresh();
    },
  };

  document.addEventListener('click', e => {
    const el = clickedWith(e, 'data-kill');
    if (el) views.dev.stop(el);
  });

  document.addEventListener('change', e => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || !input.hasAttribute('data-dev-all')) return;
    views.dev.allPorts = input.checked;
    views.dev.render();
  });
}
