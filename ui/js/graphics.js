'use strict';
// The Graphics view: the graphics adapters and displays, the graphics checks
// by who they matter to, the apps using the graphics card, the verdict on the
// game being played and what fits for local AI. Also the page-wide handlers
// of its audience tabs, its links and its graphics preference buttons.

// The view's own names stay in this block: the page reaches it through views.graphics.
{
  const AUDIENCES = [['all', 'Everything'], ['gaming', 'Gaming'], ['creating', 'Creating'], ['ai', 'Local AI']];
  const CHECK_ICON = { bad: '!', warn: '!', info: 'i', good: '✓' };
  const GIB_QUARTER = 268435456;
  const OLD_DRIVER_DAYS = 180;

  // A check's button by the prefix of its action: the attribute that carries
  // the rest, and the button's style.
  const CHECK_ACTIONS = [
    { prefix: 'tool:', attr: 'data-tool', cls: 'btn' },
    { prefix: 'url:', attr: 'data-href', cls: 'btn' },
    { prefix: 'gpu_pref:', attr: 'data-gpu-pref', cls: 'btn primary' },
    { prefix: 'end:', attr: 'data-end', cls: 'btn danger' },
  ];

  function fmtDate(ts) {
    return new Date(num(ts) * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  }

  // A figure nvidia-smi gave, or null when it gave none.
  function figure(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  function whole(value) {
    return String(Math.round(value));
  }

  views.graphics = {
    filter: 'all',
    data: null,
    busy: false,
    checkAgain: false, // a full check asked for while a refresh was under way

    enter(main) {
      main.innerHTML = '<div class="page"><div class="page-head"><div><h1>Graphics</h1>' +
        "<p class=\"lede\">Your graphics card: what's using it, whether it's set up right, and what's holding your games back. Works with NVIDIA, AMD and Intel.</p></div>" +
        '<div class="actions"><button type="button" class="btn" data-refresh>Check again</button></div></div>' +
        '<div id="gfx-body"><p class="loading"><span class="spinner"></span>Checking drivers, displays and settings…</p></div></div>';
      this.refresh(true);
      everyWhileOn('graphics', 3000, () => this.refresh(false));
    },

    // A poll asked for while another refresh is in flight is dropped; a full
    // check (entering, Check again, after a change) runs once it is back, or
    // the change would never be checked while the view polls.
    async refresh(full) {
      if (this.busy) {
        if (full === true) this.checkAgain = true;
        return;
      }
      this.busy = true;
      let answer;
      try {
        answer = await call('graphics', { full: full === true });
      } catch (err) {
        const body = $('#gfx-body');
        if (current === 'graphics' && body) body.innerHTML = html`<p class="error">${err}</p>`;
        return;
      } finally {
        this.busy = false;
        if (this.checkAgain) {
          this.checkAgain = false;
          if (current === 'graphics') this.refresh(true);
        }
      }
      this.data = answer && typeof answer === 'object' ? answer : null;
      if (current === 'graphics') this.render();
    },

    render() {
      const body = $('#gfx-body');
      const d = this.data;
      if (!body || !d) return;
      // Every 3 seconds: only what changed is drawn again, the rest keeps its
      // nodes (and the scroll position and the keyboard focus with them).
      morph(body, html`${[this.countersNote(d), this.gamePanel(d), this.adapters(d), this.checks(d), this.apps(d), this.localAi(d)]}`);
    },

    // With no card reported, that is said once (under the adapters) and no
    // more: a note on its live figures would say it again.
    countersNote(d) {
      if (d.counters === true || !this.adapterList(d).length) return '';
      const needs = onLinux() ? '' : 'That needs Windows 10 (version 1709 or newer) and a current graphics driver. ';
      return html`<p class="note muted">${sysWord('System')} isn't reporting live graphics use on this PC, so busy and memory figures are missing. ${''
      }${needs}The checks below still work.</p>`;
    },

    // ---- the game being played ----------------------------------------------------

    gamePanel(d) {
      const v = d.verdict;
      if (!v || typeof v !== 'object') return '';
      const limit = asText(v.limit);
      const meter = (label, value, isLimit) =>
        html`<div class="meter${isLimit ? ' limit' : ''}"><div class="lbl"><span>${label}</span><b class="num">${fmtPct(value)}</b></div>${''
        }${bar(num(value), 101, 101)}</div>`;
      // Without a graphics figure (null) there is no graphics meter: an empty
      // one would read as a card with room to spare.
      const gpuKnown = typeof v.gpu === 'number' && Number.isFinite(v.gpu);
      const meters = [gpuKnown ? meter('Graphics card', v.gpu, limit === 'gpu') : '', meter('Processor', v.cpu, limit === 'cpu'),
        meter('Busiest processor core', v.core, limit === 'cpu')];
      const h = [html`<section class="panel play"><span class="chip game">Playing now: ${iso(v.game)}</span>`,
        html`<h2>${v.title}</h2><p>${v.detail}</p><div class="meters">${meters}</div>`];
      const tips = asList(v.tips);
      if (tips.length) h.push(html`<ul class="tips">${tips.map(t => html`<li>${t}</li>`)}</ul>`);
      const others = asList(d.others).filter(o => o && typeof o === 'object');
      if (others.length) h.push(html`<h3>Also running while you play</h3>${others.map(o => this.other(o))}`);
      return html`${h}</section>`;
    },

    other(o) {
      const gpu = num(o.gpu) >= 1 ? `${fmtPct(o.gpu)} graphics` : '';
      const vram = num(o.vram) > 0 ? fmtBytes(o.vram) : '';
      const load = gpu + (gpu && vram ? ', ' : '') + vram;
      const end = html`<button type="button" class="btn small danger" data-end="${o.key}" data-name="${o.name}">End</button>`;
      return html`<div class="kv"><span>${iso(o.name)} <span class="muted">${figures(load)}</span></span>${end}</div>`;
    },

    // ---- adapters and displays -------------------------------------------------------

    adapterList(d) {
      return asList(d.adapters).filter(a => a && typeof a === 'object');
    },

    adapters(d) {
      const adapters = this.adapterList(d);
      const cards = adapters.length
        ? html`<div class="gpu-cards">${adapters.map(a => this.card(a))}</div>`
        : html`<p class="empty">${sysWord('System')} didn't report a graphics card.</p>`;
      const displays = asList(d.displays).filter(x => x && typeof x === 'object');
      let screens = '';
      if (displays.length) {
        screens = html`<p class="muted displays">${displays.map((x, i) => {
          const name = asText(x.name) || `Display ${i + 1}`;
          const more = num(x.max_hz) > num(x.hz) ? html` (can do ${x.max_hz} Hz)` : '';
          return html`${i ? ' · ' : ''}<b>${iso(name)}</b>: ${x.width}×${x.height} at ${x.hz} Hz${more}`;
        })}</p>`;
      }
      return html`<section>${cards}${screens}</section>`;
    },

    card(a) {
      const integrated = a.integrated === true;
      const live = a.live === true;
      let role = integrated ? 'Built into the processor' : 'Graphics card';
      if (a.main === true && !integrated) role += ', used for games';
      const busy = live ? html`<div class="gpu-busy">${fmtPct(a.busy)}</div><div class="muted">busy</div>`
        : html`<div class="gpu-busy">–</div>`;
      const h = [html`<div class="panel${a.main === true ? ' main' : ''}"><div class="card-head"><div>`,
        html`<h3>${shortGpu(a.name)}</h3><p class="muted">${role}</p></div><div class="r">${busy}</div></div>`];
      if (live) h.push(spark(a.series, 280, 34));
      h.push(this.memory(a, integrated));
      if (live) h.push(this.engines(a.engines));
      const specs = this.specs(a);
      if (specs.length) h.push(html`<dl class="facts">${specs}</dl>`);
      return html`${h}</div>`;
    },

    memory(a, integrated) {
      const shared = num(a.shared);
      if (integrated) {
        return html`<p>Uses system memory${shared > 0 ? `: ${fmtBytes(shared)} right now` : ''}</p>`;
      }
      const vram = num(a.vram);
      if (!(vram > 0)) return '';
      const used = num(a.dedicated);
      const borrowed = shared >= GIB_QUARTER ? `, plus ${fmtBytes(shared)} borrowed from system memory` : '';
      const text = html`<p>${figures(`${fmtBytes(used)} of ${fmtBytes(vram)} graphics memory${borrowed}`)}</p>`;
      return html`<div class="gpu-memory">${bar(used / vram * 100, 80, 90)}${text}</div>`;
    },

    engines(e) {
      const engines = e && typeof e === 'object' ? e : {};
      const rows = [['3D', engines.d3], ['Compute', engines.compute], ['Video encode', engines.encode], ['Video decode', engines.decode]];
      return html`<div class="engines">${rows.map(([label, value]) =>
        html`<div class="kv"><span>${label}</span>${bar(num(value), 101, 101)}<span class="num">${fmtPct(value)}</span></div>`)}</div>`;
    },

    // Definition rows of what is known about the card; none for what is missing.
    specs(a) {
      const rows = [];
      const driver = asText(a.driverNvidia) || asText(a.driver);
      if (driver) {
        const ts = num(a.driverTs);
        let when = '';
        if (ts) {
          const days = Math.floor((Date.now() / 1000 - ts) / 86400);
          const age = days >= OLD_DRIVER_DAYS ? `, ${Math.floor(days / 30)} months old` : '';
          when = html` <span class="muted">(${fmtDate(ts)}${age})</span>`;
        }
        rows.push(['Driver', html`${driver}${when}`]);
      }
      const n = a.nvidia && typeof a.nvidia === 'object' ? a.nvidia : {};
      const temp = figure(n.temp);
      const fan = figure(n.fan);
      if (temp !== null) rows.push(['Temperature', `${whole(temp)}°C${fan !== null ? `, fan ${whole(fan)}%` : ''}`]);
      const power = figure(n.power);
      const limit = figure(n.powerLimit);
      if (power !== null) rows.push(['Power', `${whole(power)} W${limit ? ` of ${whole(limit)} W` : ''}`]);
      const clock = figure(n.clock);
      const clockMax = figure(n.clockMax);
      if (clock !== null) rows.push(['Clock', `${whole(clock)} MHz${clockMax ? ` (max ${whole(clockMax)})` : ''}`]);
      const gen = figure(n.pcieGen);
      if (gen !== null) {
        const width = w => (figure(w) === null ? '?' : w);
        const genMax = figure(n.pcieGenMax);
        const supports = genMax ? html` <span class="muted">(card supports Gen ${genMax} x${width(n.pcieWidthMax)}; it slows the link when idle)</span>` : '';
        rows.push(['PCIe link', html`Gen ${gen} x${width(n.pcieWidth)}${supports}`]);
      }
      return rows.map(([label, value]) => html`<dt>${label}</dt><dd>${value}</dd>`);
    },

    // ---- checks ---------------------------------------------------------------------------

    checks(d) {
      const all = asList(d.checks).filter(c => c && typeof c === 'object');
      const belongs = (c, tab) => tab === 'all' || c.audience === tab || c.audience === 'all';
      const tabs = AUDIENCES.map(([id, label]) => {
        const problems = all.filter(c => belongs(c, id) && (c.level === 'bad' || c.level === 'warn'));
        const hot = problems.some(c => c.level === 'bad');
        const count = problems.length ? html`<span class="count${hot ? ' hot' : ''}">${problems.length}</span>` : '';
        return html`<button type="button" data-gfx-filter="${id}" aria-pressed="${this.filter === id}">${label}${count}</button>`;
      });
      const shown = all.filter(c => belongs(c, this.filter));
      const list = shown.length
        ? html`<ul class="checks">${shown.map(c => this.check(c))}</ul>`
        : html`<p class="empty">Nothing to check here yet. Checks for creators and local AI appear when those apps are running.</p>`;
      const head = html`<div class="section-head"><h2>Checks</h2><div class="tabs" role="group" aria-label="Who the checks matter to">${tabs}</div></div>`;
      return html`<section>${head}${list}</section>`;
    },

    check(c) {
      const level = asText(c.level);
      const mark = Object.hasOwn(CHECK_ICON, level) ? CHECK_ICON[level] : '';
      const detail = asText(c.detail) ? html`<p class="muted">${figures(c.detail)}</p>` : '';
      const fix = asText(c.fix) ? html`<p>${figures(c.fix)}</p>` : '';
      return html`<li class="${level}"><div class="dot" aria-hidden="true">${mark}</div><div><h3>${figures(c.title)}</h3>${detail}${fix}${this.checkButton(c)}</div></li>`;
    },

    checkButton(c) {
      const action = asText(c.action);
      const kind = CHECK_ACTIONS.find(k => action.startsWith(k.prefix));
      if (!kind) return '';
      const label = asText(c.action_label) || 'Fix it';
      const value = action.slice(kind.prefix.length);
      if (kind.prefix === 'tool:' && !hasTool(value)) return '';
      const name = kind.prefix === 'end:' ? html` data-name="${label.startsWith('End ') ? label.slice(4) : label}"` : '';
      return html`<div class="cause-actions"><button type="button" class="${kind.cls}" ${raw(kind.attr)}="${value}"${name}>${label}</button></div>`;
    },

    // The preference flow of a data-gpu-pref button: no question first, since
    // the change can be undone from Settings.
    async setPref(button) {
      const exe = button.getAttribute('data-gpu-pref') ?? '';
      const name = exe.slice(exe.lastIndexOf('\\') + 1);
      button.disabled = true;
      let answer;
      try {
        answer = await call('set_gpu_pref', { exe, pref: 2 });
      } catch (err) {
        toast(String(err));
        button.disabled = false;
        return;
      }
      if (answer && answer.ok === true) toast(`${isoText(name)} will use the graphics card from now on. Restart it to switch.`, 7000);
      else toast(asText(answer && answer.error) || "Couldn't change it.", 6000);
      this.refresh(true);
    },

    // ---- apps -------------------------------------------------------------------------------

    apps(d) {
      const apps = asList(d.apps).filter(a => a && typeof a === 'object');
      if (!apps.length && !this.adapterList(d).length) return '';
      if (!apps.length) {
        const empty = d.counters === true ? 'Nothing is using the graphics card right now.'
          : "Live graphics use isn't available on this PC.";
        return html`<section><h2>Apps using the graphics card</h2><p class="empty">${empty}</p></section>`;
      }
      const two = d.twoChips === true;
      const colors = procColors(apps.map(a => asText(a.key) || asText(a.name)));
      const head = html`<tr><th class="c-name">App</th><th class="c-kind"></th><th class="r c-gpu">Graphics</th>${''
      }<th class="r c-vram">Graphics memory</th>${two ? html`<th class="c-chip">Runs on</th>` : ''}${''
      }<th class="c-video">Video</th><th class="c-act"></th></tr>`;
      const rows = apps.map((a, i) => this.appRow(a, colors[i], two));
      return html`<section><h2>Apps using the graphics card</h2><div class="panel table">${''
      }<table class="gfx-apps${two ? ' two-chips' : ''} sticky-end"><thead>${head}</thead><tbody>${rows}</tbody></table></div></section>`;
    },

    appRow(a, color, two) {
      const exe = asText(a.exe);
      const sub = exe ? html`<span class="sub" title="${exe}">${exe}</span>` : '';
      const name = html`<td class="c-name name-cell fill one-line" title="${a.name}"><b>${iso(a.name)}</b>${sub}</td>`;
      const kind = a.game === true ? html`<span class="kind game">Playing</span>` : kindTag(a.kind);
      const gpu = html`<td class="c-gpu r">${bar(num(a.gpu), 101, 101)}<span class="bar-num">${fmtPct(a.gpu)}</span></td>`;
      const vram = html`<td class="c-vram r">${num(a.vram) > 0 ? fmtBytes(a.vram) : '–'}</td>`;
      const chip = !two ? '' : html`<td class="c-chip">${a.chipIntegrated === true ? 'Built-in chip' : a.chip == null ? '' : shortGpu(a.chip)}</td>`;
      const engines = a.engines && typeof a.engines === 'object' ? a.engines : {};
      const video = [num(engines.encode) >= 1 ? html`<span class="vid">Encoding</span>` : '',
        num(engines.decode) >= 1 ? html`<span class="vid">Playing video</span>` : ''].filter(Boolean)
        .map((v, i) => html`${i ? ' ' : ''}${v}`);
      const end = a.kind === 'system' ? ''
        : html`<button type="button" class="btn small danger" data-end="${a.key}" data-name="${a.name}">End</button>`;
      return html`<tr class="pc pc${color}">${name}<td class="c-kind">${kind}</td>${gpu}${vram}${chip}<td class="c-video">${video}</td><td class="c-act r">${end}</td></tr>`;
    },

    // ---- local AI ----------------------------------------------------------------------------

    localAi(d) {
      return html`<section><h2>Local AI</h2><div class="dev-grid">${this.fit(d)}${this.models(d)}${this.aiTools(d)}</div></section>`;
    },

    fit(d) {
      const fit = d.fit;
      if (!fit || typeof fit !== 'object' || !(num(fit.vram) > 0)) return '';
      const mark = yes => (yes === true ? html`<td class="y">✓</td>` : html`<td class="n">–</td>`);
      const rows = asList(fit.rows).filter(r => r && typeof r === 'object')
        .map(r => html`<tr><td>${r.label}</td>${mark(r.q4)}${mark(r.q8)}${mark(r.fp16)}</tr>`);
      const most = num(fit.max_q4);
      const note = (most >= 1
        ? `Models up to about ${Math.floor(most)}B parameters fit entirely in graphics memory as 4-bit versions (like Ollama's defaults), with room for a normal-length chat.`
        : "Your graphics card has too little memory for most local models; they'll run on the processor.") +
        " Bigger models still run, but the part that doesn't fit runs on the processor, several times slower.";
      return html`<div class="panel">${[
        html`<h3>What fits on your ${iso(shortGpu(d.fitCard))} <span class="nowrap">(${fmtBytes(fit.vram)})</span></h3>`,
        html`<table class="fit"><thead><tr><th>Model size</th><th>4-bit</th><th>8-bit</th><th>16-bit</th></tr></thead>`,
        html`<tbody>${rows}</tbody></table><p class="muted">${note}</p>`,
      ]}</div>`;
    },

    models(d) {
      const models = asList(d.models).filter(m => m && typeof m === 'object');
      if (!models.length) {
        // Only a running Ollama can have loaded none.
        let none = 'No local models loaded right now.';
        if (ollamaRuns === true) none = 'No models loaded in Ollama right now.';
        else if (ollamaRuns === false) none = "Ollama isn't running.";
        return html`<div class="panel"><h3>Loaded models</h3><p class="empty">${none}</p></div>`;
      }
      const rows = models.map(m => {
        const size = num(m.size);
        const pct = size > 0 ? Math.min(100, num(m.vram) / size * 100) : 0;
        const text = html`<b>${m.name}</b><span class="muted">${fmtBytes(size)}, ${fmtPct(pct)} on the graphics card</span>`;
        return html`<div class="model"><div class="kv">${text}</div>${bar(pct, 101, 101)}</div>`;
      });
      return html`<div class="panel"><h3>Loaded models</h3>${rows}<p class="muted"><code>ollama stop &lt;model&gt;</code> frees its graphics memory now.</p></div>`;
    },

    // Windows' graphics data says these; on Linux nothing does.
    aiTools(d) {
      if (onLinux()) return '';
      const ai = d.ai && typeof d.ai === 'object' ? d.ai : {};
      const no = text => html`<span class="muted">${text}</span>`;
      const cuda = asText(ai.cuda) || no('Not available');
      const wsl = ai.wsl !== true ? no("WSL isn't installed") : ai.wsl_cuda === true || ai.wsl_gpu === true ? 'Yes' : no('No');
      const docker = ai.docker !== true ? no("Docker isn't installed") : ai.wsl_cuda === true ? 'Yes' : no('No');
      const row = (label, value) => html`<div class="kv"><span>${label}</span><span>${value}</span></div>`;
      return html`<div class="panel"><h3>AI tools and your graphics card</h3>${row('CUDA (NVIDIA)', cuda)}${row('WSL can use it', wsl)}${row('Docker can use it', docker)}</div>`;
    },
  };

  document.addEventListener('click', e => {
    const tab = clickedWith(e, 'data-gfx-filter');
    if (tab) {
      views.graphics.filter = tab.getAttribute('data-gfx-filter');
      views.graphics.render();
      return;
    }
    const link = clickedWith(e, 'data-href');
    if (link) {
      call('open_url', { url: link.getAttribute('data-href') }).catch(err => toast(String(err)));
      return;
    }
    const pref = clickedWith(e, 'data-gpu-pref');
    if (pref) views.graphics.setPref(pref);
  });
}
