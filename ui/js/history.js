'use strict';
// The History view: the load chart with the slowdowns as bands, the slowdowns
// by day with the apps to blame, suggestions, automations and clearing the
// history. Also the page-wide texts for times, days and the reason of a
// slowdown, and the page-wide handler of suggestion buttons.

const REASON = {
  cpu: 'Processor maxed out',
  memory: 'Memory ran out',
  both: 'Processor and memory maxed out',
};

// Unix seconds in the user's local time and locale: "4:05 PM", whose blanks
// never break (both engines write an ordinary space before "PM").
function timeFmt(ts) {
  return new Date(ts * 1000).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }).replace(/\s/g, '\u00a0');
}

// "4 PM".
function hourFmt(ts) {
  return new Date(ts * 1000).toLocaleTimeString([], { hour: 'numeric' });
}

// "Today", "Yesterday", else "Monday, Oct 12". Days are counted between local
// midnights and rounded, so a 23- or 25-hour day still counts as one.
function dayName(ts) {
  const date = new Date(ts * 1000);
  const day = new Date(date);
  day.setHours(0, 0, 0, 0);
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const back = Math.round((today - day) / 86400000);
  if (back === 0) return 'Today';
  if (back === 1) return 'Yesterday';
  return date.toLocaleDateString([], { weekday: 'long', month: 'short', day: 'numeric' });
}

// The view's own names stay in this block: the page reaches it through views.history.
{
  function reasonText(reason) {
    return Object.hasOwn(REASON, reason) ? REASON[reason] : 'Overloaded';
  }

  // The three switches of the view: setting, title, description, in the
  // system's words.
  function automationRows() {
    return [
      ['alerts', 'Overload alerts', `${sysWord('aNotification')} when your PC gets overloaded, naming the app responsible. At most one every 10 minutes.`],
      ['game_boost', 'Game boost', 'While a game is running, other busy apps drop to low priority so the game gets your processor first. Back to normal when you quit.'],
      ['start_login', sysWord('startAtSignIn'), 'Opens in the tray when you sign in, so history is always recorded.'],
    ];
  }

  // Suggestions that turn a setting on, with the toast that confirms it.
  const SUGGEST_DONE = {
    game_boost: 'Game boost is on',
    alerts: 'Overload alerts are on',
    get start_login() {
      return `Trovik ${sysWord('startsAtSignIn')}`;
    },
  };

  // The chart's fixed geometry: height and margins, in pixels.
  const CHART = { height: 220, left: 34, right: 96, top: 10, bottom: 24, plot: 186 };

  // The chart is drawn in pixels at its width: drawn again when that width
  // changes (a narrower or wider window, another text size), not at the next
  // poll.
  const chartWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(entries => {
    for (const { target } of entries) {
      if (!target.isConnected) chartWatch.unobserve(target);
      else if (target.chartDrawn && target.clientWidth !== target.chartDrawn.width) views.history.chart(target, ...target.chartDrawn.args);
    }
  }) : null;

  // Two decimals are plenty for a pixel.
  function px(v) {
    return Math.round(v * 100) / 100;
  }

  views.history = {
    range: 'day',
    data: null,
    dataRange: 'day',
    asked: 0,

    enter(main) {
      const tab = (range, label) =>
        html`<button type="button" data-range="${range}" aria-pressed="${this.range === range}">${label}</button>`;
      main.innerHTML = html`<div class="page">${[
        html`<div class="page-head"><div><h1>History</h1>`,
        html`<p class="lede">Every time your PC was overloaded, what caused it, and how to keep it from happening again. Recorded while Trovik is running.</p></div>`,
        html`<div class="tabs" role="group" aria-label="Time range">${tab('day', '24 hours')}${tab('week', '7 days')}</div></div>`,
        html`<div id="hist-body"><p class="loading"><span class="spinner"></span>Loading history…</p></div>`,
      ]}</div>`;
      $('.tabs', main).addEventListener('click', e => {
        const button = clickedWith(e, 'data-range');
        if (!button) return;
        this.range = button.getAttribute('data-range');
        for (const b of main.querySelectorAll('.tabs [data-range]')) {
          b.setAttribute('aria-pressed', String(b === button));
        }
        this.refresh();
      });
      const body = $('#hist-body', main);
      body.addEventListener('change', e => {
        if (e.target instanceof HTMLInputElement && e.target.hasAttribute('data-setting')) this.toggle(e.target);
      });
      body.addEventListener('click', e => {
        if (e.target instanceof Element && e.target.closest('#clear-hist')) this.clear();
      });
      this.refresh();
      everyWhileOn('history', 15000, () => this.refresh(true));
    },

    // A poll (quiet) draws nothing when the answer is the one on screen; after
    // an action the view is drawn again whatever came back.
    async refresh(quiet = false) {
      const range = this.range;
      const asked = ++this.asked;
      let d;
      try {
        d = await call('get_history', { range });
      } catch (err) {
        const body = $('#hist-body');
        if (body && asked === this.asked) body.innerHTML = html`<p class="error">${err}</p>`;
        return;
      }
      // A slower answer to an earlier question never replaces a newer one.
      if (asked !== this.asked || !d || typeof d !== 'object') return;
      this.data = d;
      this.dataRange = range;
      if (current === 'history') this.render(quiet);
    },

    render(quiet = false) {
      const body = $('#hist-body');
      const d = this.data;
      if (!body || !d) return;
      // The chart's width counts: it is drawn to fit.
      const drawn = `${this.dataRange} ${body.clientWidth} ${JSON.stringify(d)}`;
      if (quiet && this.drawnBody === body && this.drawn === drawn) return;
      this.drawnBody = body;
      this.drawn = drawn;
      const points = asList(d.points).filter(p => p && typeof p === 'object');
      const episodes = asList(d.episodes).filter(e => e && typeof e === 'object');
      const inRange = episodes.filter(e => num(e.end) >= num(d.since));
      const hasGpu = points.some(p => num(p.gpu) > 0);
      const live = d.current && typeof d.current === 'object' ? d.current : null;
      // Drawn in place: a poll keeps the keyboard focus, the scroll position
      // and an opened table where the user left them.
      morph(body, html`${live ? this.banner(live) : ''}${this.chartPanel(points, hasGpu)}${''
      }${this.slowdowns(inRange, d.recordingSince, live)}${this.prevent(d)}`);
      this.chart($('#hist-chart', body), d, hasGpu);
    },

    banner(e) {
      const first = asList(e.culprits)[0];
      const mostly = first ? html`, mostly ${iso(first.name)} (${figures(`${Math.round(num(first.cpu_avg))}% CPU`)})` : '';
      return html`<div class="now-banner" role="status"><span><b>Overloaded right now</b> ${''
      }since ${timeFmt(num(e.start))}${mostly}</span><a class="btn" href="#overview">See why</a></div>`;
    },

    chartPanel(points, hasGpu) {
      const keys = [['cpu', 'Processor'], ['mem', 'Memory'], ...(hasGpu ? [['gpu', 'Graphics']] : []), ['band', 'Overloaded']];
      const title = hasGpu ? 'Processor, memory and graphics' : 'CPU and memory';
      const legend = keys.map(([k, label]) => html`<span class="key ${k}">${label}</span>`);
      const table = points.length ? this.table(points, hasGpu) : '';
      return html`<section class="panel"><div class="chart-head"><h2>${title}</h2>${''
      }<div class="legend" aria-hidden="true">${legend}</div></div><div id="hist-chart" class="chart" data-drawn></div>${table}</section>`;
    },

    table(points, hasGpu) {
      const heads = ['Time', 'Processor avg', 'Processor peak', 'Memory', ...(hasGpu ? ['Graphics'] : [])];
      const rows = points.slice().reverse().map(p => {
        const cells = [fmtPct(p.cpu), fmtPct(p.cpu_max), fmtPct(p.mem), ...(hasGpu ? [fmtPct(p.gpu)] : [])];
        return html`<tr><td>${dayName(num(p.ts)) + ' ' + timeFmt(num(p.ts))}</td>${cells.map(c => html`<td class="r">${c}</td>`)}</tr>`;
      });
      const head = heads.map(x => html`<th>${x}</th>`);
      return html`<details class="table-view"><summary>Show as a table</summary><table><thead><tr>${head}</tr></thead>${''
      }<tbody>${rows}</tbody></table></details>`;
    },

    // The slowdown going on now leads the list, as the sidebar's badge counts it.
    slowdowns(inRange, recordingSince, live) {
      const listed = live ? [live, ...inRange] : inRange;
      if (!listed.length) {
        const span = this.dataRange === 'week' ? '7 days' : '24 hours';
        const text = recordingSince != null
          ? `No slowdowns in the last ${span}. Overloads that last 20 seconds or more show up here.`
          : 'Recording starts now. Overloads that last 20 seconds or more will show up here, with the apps that caused them.';
        return html`<section><h2>Slowdowns</h2><p class="empty">${text}</p></section>`;
      }
      const days = new Map();
      for (const e of listed) {
        const day = dayName(num(e.start));
        if (!days.has(day)) days.set(day, []);
        days.get(day).push(e);
      }
      const h = [...days].map(([day, list]) => html`<h3 class="day-head">${day}</h3>${list.map(e => this.episodeRow(e, e === live))}`);
      return html`<section><h2>Slowdowns</h2>${h}</section>`;
    },

    episodeRow(e, ongoing = false) {
      const start = num(e.start);
      const end = num(e.end);
      let line = `${reasonText(e.reason)}: CPU peaked at ${Math.round(num(e.peak_cpu))}%` +
        `, memory ${Math.round(num(e.peak_mem))}%${e.reason === 'cpu' ? '' : ' full'}`;
      if (num(e.peak_gpu) >= 1) line += `, graphics card ${Math.round(num(e.peak_gpu))}%`;
      const chips = asList(e.culprits).filter(c => c && typeof c === 'object').map(c => {
        const load = `${Math.round(num(c.cpu_avg))}% CPU, ${fmtBytes(c.mem_peak)}` +
          (num(c.gpu_avg) >= 5 ? `, ${Math.round(num(c.gpu_avg))}% graphics` : '');
        return html`<span class="chip${c.kind === 'game' ? ' game' : ''}"><b>${iso(c.name)}</b> ${figures(load)}</span>`;
      });
      const until = ongoing ? 'now' : timeFmt(end);
      const when = html`<div class="when"><b>${timeFmt(start)} – ${until}</b><span class="muted">${fmtDur(end - start)}</span></div>`;
      return html`<div class="episode-row${ongoing ? ' ongoing' : ''}">${when}<div><div>${figures(line)}</div><div class="chips">${chips}</div></div></div>`;
    },

    prevent(d) {
      const suggestions = asList(d.suggestions).filter(s => s && typeof s === 'object');
      const list = suggestions.length ? suggestions.map(s => this.suggestion(s))
        : html`<p class="muted">Nothing to suggest yet. Suggestions come from the slowdowns recorded above.</p>`;
      return html`<section><h2>Prevent it next time</h2><div class="prevent">${[
        html`<div class="suggestions">${list}</div>`,
        html`<div class="panel automations"><h2>Automations</h2>${this.automations(d)}</div></div>`,
        html`<p class="hist-note"><button type="button" class="linkish" id="clear-hist">Clear history</button></p></section>`,
      ]}`;
    },

    suggestion(s) {
      const action = asText(s.action);
      let button = '';
      // A Windows tool this system lacks gets no button.
      if (action && !(action.startsWith('tool:') && !hasTool(action.slice(5)))) {
        const primary = Object.hasOwn(SUGGEST_DONE, action) ? ' primary' : '';
        button = html`<button type="button" class="btn${primary}" data-suggest="${action}">${asText(s.action_label) || 'Do it'}</button>`;
      }
      return html`<div class="suggestion"><h3>${prose(s.title)}</h3><p>${prose(s.detail)}</p>${button}</div>`;
    },

    automations(d) {
      const settings = d.settings && typeof d.settings === 'object' ? d.settings : {};
      return automationRows().map(([name, title, about]) => {
        const input = html`<input type="checkbox" data-setting="${name}" aria-label="${title}"${settings[name] === true ? raw(' checked') : ''}>`;
        const row = html`<div class="auto-row"><h3>${title}</h3><span class="switch">${input}<span></span></span><p>${figures(about)}</p></div>`;
        return name === 'game_boost' ? html`${row}${this.boostLines(d)}` : row;
      });
    },

    boostLines(d) {
      const boost = d.boost && typeof d.boost === 'object' ? d.boost : {};
      const h = [];
      if (boost.active === true && asText(boost.game)) {
        const apps = asList(boost.apps).map(asText).filter(Boolean);
        const aside = apps.length ? html`; ${apps.map((a, i) => html`${i ? ', ' : ''}${iso(a)}`)} stepped aside` : '';
        h.push(html`<p class="boost-on">Active: ${iso(boost.game)} is running${aside}.</p>`);
      }
      if (d.verdict && typeof d.verdict === 'object') {
        h.push(html`<p class="verdict-line">Right now: <b>${d.verdict.title}</b>. <a href="#graphics">See what to change</a></p>`);
      }
      return h;
    },

    async clear() {
      if (await clearHistory()) this.refresh();
    },

    async toggle(input) {
      const name = input.getAttribute('data-setting');
      const automation = automationRows().find(a => a[0] === name);
      if (!automation) return;
      const value = input.checked;
      input.disabled = true;
      try {
        await setSetting(name, value);
        toast(`${automation[1]} ${value ? 'on' : 'off'}`);
        this.refresh();
      } catch (err) {
        input.checked = !value;
        toast(String(err));
      } finally {
        input.disabled = false;
      }
    },

    // The load chart as an SVG image over the range, with hover details.
    chart(el, d, hasGpu) {
      if (!el) return;
      el.chartDrawn = { width: el.clientWidth, args: [d, hasGpu] };
      if (chartWatch) chartWatch.observe(el);
      const points = asList(d.points).filter(p => p && typeof p === 'object');
      if (points.length < 2) {
        el.innerHTML = html`<p class="empty">The chart fills in as Trovik runs. Check back in a few minutes.</p>`;
        return;
      }
      const W = el.clientWidth || 800;
      const H = CHART.height;
      const plotW = W - CHART.left - CHART.right;
      const x0 = num(d.since);
      const x1 = num(d.now);
      const bucket = num(d.bucket);
      const X = t => CHART.left + (t - x0) / (x1 - x0 || 1) * plotW;
      const Y = v => CHART.top + (1 - Math.min(100, Math.max(0, num(v))) / 100) * CHART.plot;
      const bands = [...(d.current && typeof d.current === 'object' ? [d.current] : []),
        ...asList(d.episodes).filter(e => e && typeof e === 'object')].filter(e => num(e.end) >= x0);
      const week = this.dataRange === 'week';

      const what = `${hasGpu ? 'Processor, memory and graphics' : 'Processor and memory'} use over the last ${week ? '7 days' : '24 hours'}`;
      const s = [html`<svg role="img" aria-label="${what}" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">`];
      for (const v of [0, 50, 100]) {
        s.push(html`<line class="grid" x1="${CHART.left}" x2="${W - CHART.right}" y1="${px(Y(v))}" y2="${px(Y(v))}"/>`,
          html`<text class="axis-label" x="28" y="${px(Y(v) + 4)}" text-anchor="end">${v}%</text>`);
      }
      for (const e of bands) {
        const from = Math.max(num(e.start), x0);
        const width = Math.max(3, X(num(e.end)) - X(from));
        const title = reasonText(e.reason) + ' ' + timeFmt(num(e.start)) + '–' + timeFmt(num(e.end));
        s.push(html`<rect class="episode" rx="2" x="${px(X(from))}" y="${CHART.top}" width="${px(width)}" height="${CHART.plot}">${''
        }<title>${title}</title></rect>`);
      }
      for (const [t, label] of this.timeLabels(x0, x1, week)) {
        s.push(html`<text class="axis-label" x="${px(X(t))}" y="${H - 6}" text-anchor="middle">${label}</text>`);
      }
      const series = [...(hasGpu ? ['gpu'] : []), 'mem', 'cpu'];
      for (const key of series) s.push(html`<path class="series ${key}" d="${this.path(points, key, bucket, X, Y)}"/>`);
      s.push(this.endLabels(points[points.length - 1], W, Y),
        html`<g class="hover" visibility="hidden"><line class="cross" x1="0" x2="0" y1="${CHART.top}" y2="${H - CHART.bottom}"/>${''
        }<circle class="dot cpu" r="4.5" cx="0" cy="0"/><circle class="dot mem" r="4.5" cx="0" cy="0"/></g>${''
        }<rect class="hit" x="${CHART.left}" y="0" width="${plotW}" height="${H}" fill="transparent"/></svg><div class="tip" hidden></div>`);
      el.innerHTML = html`${s}`;

      const svg = $('svg', el);
      const hover = $('.hover', el);
      const tip = $('.tip', el);
      const hit = $('.hit', el);
      hit.addEventListener('pointermove', e => {
        const box = svg.getBoundingClientRect();
        const t = x0 + ((e.clientX - box.left) * W / (box.width || W) - CHART.left) / plotW * (x1 - x0);
        let p = points[0];
        for (const q of points) if (Math.abs(num(q.ts) - t) < Math.abs(num(p.ts) - t)) p = q;
        const cx = px(X(num(p.ts) + bucket / 2));
        const yc = px(Y(p.cpu));
        const ym = px(Y(p.mem));
        const cross = $('.cross', hover);
        cross.setAttribute('x1', cx);
        cross.setAttribute('x2', cx);
        $('.dot.cpu', hover).setAttribute('cx', cx);
        $('.dot.cpu', hover).setAttribute('cy', yc);
        $('.dot.mem', hover).setAttribute('cx', cx);
        $('.dot.mem', hover).setAttribute('cy', ym);
        hover.setAttribute('visibility', 'visible');
        tip.innerHTML = this.tipText(p, bucket, bands, hasGpu);
        tip.style.left = (cx / W * 100) + '%';
        tip.style.top = Math.min(yc, ym) + 'px';
        tip.hidden = false;
      });
      hit.addEventListener('pointerleave', () => {
        hover.setAttribute('visibility', 'hidden');
        tip.hidden = true;
      });
    },

    // Labels of the time axis: every 4 hours of Unix time for a day; each
    // local midnight for a week, named by its weekday.
    timeLabels(x0, x1, week) {
      const out = [];
      if (!week) {
        for (let t = Math.ceil(x0 / 14400) * 14400; t <= x1; t += 14400) out.push([t, hourFmt(t)]);
        return out;
      }
      const midnight = new Date(x0 * 1000);
      midnight.setHours(24, 0, 0, 0);
      for (let t = midnight.getTime() / 1000; t <= x1; t += 86400) {
        out.push([t, new Date(t * 1000).toLocaleDateString([], { weekday: 'short' })]);
      }
      return out;
    },

    // One series as a path; a point more than 2.5 buckets after the one
    // before starts a new piece, so the line breaks where nothing was recorded.
    path(points, key, bucket, X, Y) {
      let d = '';
      let prev = null;
      for (const p of points) {
        const ts = num(p.ts);
        const move = prev === null || ts - prev > 2.5 * bucket;
        d += `${move ? 'M' : 'L'}${px(X(ts + bucket / 2))},${px(Y(p[key]))}`;
        prev = ts;
      }
      return d;
    },

    // The latest processor and memory figures at the right end, kept apart.
    endLabels(last, W, Y) {
      let y1 = Y(last.cpu);
      let y2 = Y(last.mem);
      if (Math.abs(y1 - y2) < 14) {
        const cpuAbove = y1 < y2;
        y1 += cpuAbove ? -7 : 7;
        y2 += cpuAbove ? 7 : -7;
      }
      const x = W - CHART.right + 8;
      return html`<text class="end-label cpu" x="${x}" y="${px(y1 + 4)}">Processor ${fmtPct(last.cpu)}</text>${''
      }<text class="end-label mem" x="${x}" y="${px(y2 + 4)}">Memory ${fmtPct(last.mem)}</text>`;
    },

    tipText(p, bucket, bands, hasGpu) {
      const ts = num(p.ts);
      const h = [html`${dayName(ts) + ' ' + timeFmt(ts)}<br>`,
        html`<span class="sw cpu"></span>Processor ${fmtPct(p.cpu)} (peak ${fmtPct(p.cpu_max)})<br>`,
        html`<span class="sw mem"></span>Memory ${fmtPct(p.mem)}`];
      if (hasGpu) h.push(html`<br><span class="sw gpu"></span>Graphics ${fmtPct(p.gpu)}`);
      const band = bands.find(e => ts + bucket >= num(e.start) && ts <= num(e.end));
      if (band) {
        const first = asList(band.culprits)[0];
        h.push(html`<br>Overloaded${first ? html`: ${iso(first.name)}` : ''}`);
      }
      return html`${h}`;
    },
  };

  // ---- suggestion buttons, wherever they are -----------------------------------

  async function runSuggestion(button, action) {
    if (Object.hasOwn(SUGGEST_DONE, action)) {
      button.disabled = true;
      try {
        await setSetting(action, true);
      } catch (err) {
        toast(String(err));
        button.disabled = false;
        return;
      }
      toast(SUGGEST_DONE[action]);
      views.history.refresh();
    } else if (action === 'open_startup') {
      location.hash = '#startup';
    } else if (action === 'open_apps') {
      location.hash = '#apps';
    } else if (action.startsWith('tool:')) {
      call('open_tool', { which: action.slice(5) }).catch(err => toast(String(err)));
    }
  }

  document.addEventListener('click', e => {
    const el = clickedWith(e, 'data-suggest');
    if (el) runSuggestion(el, el.getAttribute('data-suggest') ?? '');
  });
}
