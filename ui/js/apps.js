'use strict';
// The Apps view: every running app with its processes, live loads, a processor
// curve and an End button (served by the End flow of overview.js).

// The view's own names stay in this block: the page reaches it through views.apps.
{
  const APP_FILTERS = [['all', 'All'], ['app', 'Your apps'], ['system', 'Windows'], ['dev', 'Developer']];
  const APP_FILTER_KINDS = { app: ['app', 'game'], system: ['system'], dev: ['dev', 'ai', 'agent'] };
  // Largest first; graphics load decides and graphics memory breaks ties.
  const APP_SORT_KEY = {
    cpu: g => num(g.cpu),
    mem: g => num(g.mem),
    disk: g => num(g.disk_bps),
    gpu: g => num(g.gpu) * 1e12 + num(g.vram),
  };
  const APP_COLUMNS = 9;
  // The nine cells of an app's row: class, and whether it holds plain text
  // (then its text node is set again, which is cheaper than markup).
  const APP_CELLS = [
    ['c-chev', false], ['c-name name-cell one-line', false], ['c-kind', false], ['c-count r num', true], ['c-cpu r num cpu-cell', true],
    ['c-mem r num', true], ['c-disk r num wide', true], ['c-gpu r num wide', false], ['c-act r', false],
  ];
  const APP_CPU_CELL = 4;
  // The shared sparkline's element without its paths, which rows set themselves.
  const APP_SPARK_OPEN = raw(String(spark([], 70, 18)).replace('</svg>', ''));
  const VRAM_SHOWN = 52428800;
  // The sample interval, in seconds, until the settings say otherwise.
  const APP_INTERVAL = 3;
  // Drawing only the rows near the visible part: the height of a row not yet
  // drawn (until a row of its shape has been), of a process line of an open
  // row, and how far above and below the visible part rows are drawn (each
  // drawn row costs about a millisecond per poll; the scroll handler draws
  // the next ones a frame later).
  const APP_ROW_GUESS = 52;
  const APP_PROC_GUESS = 38;
  const APP_OVERSCAN = 160;
  // Drawn row elements: the row's id, whether it is the app's row or its
  // processes, and an app row's shape.
  const APP_ROW_OF = new WeakMap();

  // The paths inside a row's sparkline; they hold numbers only.
  function sparkInner(paths) {
    return paths ? html`<path class="area" d="${paths.area}"/><path class="line" d="${paths.line}"/>` : '';
  }

  // Puts the rows into the table body in this order, moving as few as
  // possible: a moved row is laid out anew, and a poll mostly shifts a few
  // apps up or down. The longest run of rows already in order stays put.
  function placeRows(body, nodes) {
    const wanted = new Set(nodes);
    for (const child of [...body.children]) {
      if (!wanted.has(child)) child.remove();
    }
    const position = new Map([...body.children].map((child, i) => [child, i]));
    const stay = longestRising(nodes.map(node => (position.has(node) ? position.get(node) : -1)));
    let before = null;
    for (let i = nodes.length - 1; i >= 0; i--) {
      if (!stay.has(i)) body.insertBefore(nodes[i], before);
      before = nodes[i];
    }
  }

  // The indices of a longest strictly rising subsequence of the values that
  // are not negative.
  function longestRising(values) {
    const tails = [];
    const back = new Array(values.length);
    values.forEach((v, i) => {
      if (v < 0) return;
      let lo = 0;
      let hi = tails.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (values[tails[mid]] < v) lo = mid + 1;
        else hi = mid;
      }
      back[i] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = i;
    });
    const stay = new Set();
    for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = back[i]) stay.add(i);
    return stay;
  }

  function sameNumbers(a, b) {
    return a.length === b.length && a.every((x, i) => x === b[i]);
  }

  views.apps = {
    filter: 'all',
    sort: 'cpu',
    q: '',
    open: new Set(),
    data: null,
    secs: 0,  // the period of the view's poll, once set

    enter(main) {
      const tabs = APP_FILTERS.map(([id, label]) =>
        html`<button type="button" data-filter="${id}" aria-pressed="${id === this.filter}">${id === 'system' ? sysWord('kind') : label}</button>`);
      const sort = (id, label, extra = '') => html`<button type="button" class="sort" data-sort="${id}"${extra}>${label}</button>`;
      const gpuTip = html` title="${sysWord('gpuColumn')}"`;
      main.innerHTML = html`<div class="page">${[
        html`<div class="page-head"><div><h1>Apps</h1>`,
        html`<p class="lede" id="app-lede"></p></div></div>`,
        html`<div class="controls"><div class="tabs" role="group" aria-label="Show">${tabs}</div>`,
        html`<input type="search" id="app-q" placeholder="Find an app" aria-label="Find an app" value="${this.q}">`,
        html`<span id="app-count" class="muted"></span></div>`,
        html`<div class="panel table"><table class="apps-table"><thead><tr>`,
        html`<th class="c-chev"></th><th class="c-name">App</th><th class="c-kind"></th><th class="c-count r">Processes</th>`,
        html`<th class="c-cpu r">${sort('cpu', 'CPU')}</th><th class="c-mem r">${sort('mem', 'Memory')}</th>`,
        html`<th class="c-disk r wide">${sort('disk', 'Disk')}</th>`,
        html`<th class="c-gpu r wide">${sort('gpu', 'Graphics', gpuTip)}</th>`,
        html`<th class="c-act"></th></tr></thead>`,
        html`<tbody id="app-rows"><tr><td colspan="${APP_COLUMNS}"><p class="loading"><span class="spinner"></span>Loading…</p></td></tr></tbody>`,
        html`</table></div>`,
      ]}</div>`;

      $('.controls .tabs', main).onclick = e => {
        const button = clickedWith(e, 'data-filter');
        if (!button) return;
        this.filter = button.getAttribute('data-filter');
        for (const b of main.querySelectorAll('[data-filter]')) b.setAttribute('aria-pressed', String(b === button));
        this.render();
      };
      $('thead', main).onclick = e => {
        const button = clickedWith(e, 'data-sort');
        if (!button) return;
        this.sort = button.getAttribute('data-sort');
        this.render();
      };
      $('#app-q', main).oninput = e => {
        this.q = e.target.value;
        this.render();
      };
      $('#app-rows', main).onclick = e => {
        const button = clickedWith(e, 'data-toggle');
        if (!button) return;
        const key = button.getAttribute('data-toggle');
        if (this.open.has(key)) this.open.delete(key);
        else this.open.add(key);
        this.render();
      };

      this.forget(null);
      this.watch(main);
      this.secs = 0;
      this.pace();
      this.refresh();
    },

    // The view asks as often as the program samples: the lede says so, and
    // the timer follows when the settings arrive or change.
    pace() {
      const chosen = num(appSettings && appSettings.interval_secs);
      const secs = chosen > 0 ? chosen : APP_INTERVAL;
      if (secs === this.secs || current !== 'apps') return;
      this.secs = secs;
      const lede = $('#app-lede');
      if (lede) morph(lede, figures(`Every process, grouped under the app that started it. Updates every ${secs} seconds.`));
      everyWhileOn('apps', secs * 1000, () => this.refresh());
    },

    async refresh() {
      let answer;
      try {
        answer = await call('apps');
      } catch (err) {
        const body = $('#app-rows');
        if (body && current === 'apps') {
          this.forget(body);
          body.innerHTML = html`<tr><td colspan="${APP_COLUMNS}" class="error">${err}</td></tr>`;
        }
        return;
      }
      this.data = answer && typeof answer === 'object' ? answer : { groups: [] };
      noteApps(this.data);
      this.pace();
      this.render();
    },

    // The groups the filter and the search text leave, in the chosen order.
    shown() {
      const kinds = APP_FILTER_KINDS[this.filter];
      const query = this.q.trim().toLowerCase();
      const lower = v => asText(v).toLowerCase();
      const keep = asList(this.data.groups).filter(g => g && typeof g === 'object' &&
        (!kinds || kinds.includes(g.kind)) &&
        (!query || lower(g.name).includes(query) || asText(g.key).includes(query) ||
          asList(g.procs).some(p => p && lower(p.name).includes(query))));
      const by = APP_SORT_KEY[this.sort] || APP_SORT_KEY.cpu;
      return keep.map(g => [by(g), g]).sort((a, b) => b[0] - a[0]).map(([, g]) => g);
    },

    render() {
      const body = $('#app-rows');
      if (!this.data || current !== 'apps' || !body) return;
      for (const b of document.querySelectorAll('#main [data-sort]')) {
        if (b.getAttribute('data-sort') !== this.sort) b.removeAttribute('aria-sort');
        else if (b.getAttribute('aria-sort') !== 'descending') b.setAttribute('aria-sort', 'descending');
      }
      const groups = this.shown();
      const procs = groups.reduce((sum, g) => sum + num(g.count), 0);
      setText($('#app-count'), `${groups.length} apps, ${procs} processes`);
      this.list = groups;
      this.ids = [];
      const taken = new Set();
      for (const g of groups) {
        let id = asText(g.key);
        while (taken.has(id)) id += '\u0000'; // a repeated key still gets a row of its own
        taken.add(id);
        this.ids.push(id);
      }
      this.colors = procColors(groups.map(g => g.key));
      if (groups.length) {
        this.draw(body);
      } else {
        this.forget(body);
        body.innerHTML = html`<tr><td colspan="${APP_COLUMNS}" class="empty">No apps match “${this.q}”.</td></tr>`;
        body.style.padding = '';
      }
    },

    // Only the rows in and near the visible part of the list are drawn; the
    // body's padding stands in for the rest, at their last drawn heights, so the
    // scroll bar stays true. The row with the keyboard focus stays drawn too,
    // wherever it is, so a poll or a scroll does not throw the focus out; and
    // while it is in sight it stays where it was on screen however the new
    // order moved it, the list scrolling under it, as the Overview keeps a
    // focused card. (One the user scrolled away from leaves the list be.)
    draw(body) {
      const refocus = this.focused(body);
      const row = refocus ? document.activeElement.closest('#app-rows > tr') : null;
      const keep = row ? APP_ROW_OF.get(row) : undefined;
      const place = keep ? this.inSight(row) : undefined;
      const drawnAt = place === undefined ? null : row.getBoundingClientRect().top;
      const wanted = this.wanted(keep ? keep[0] : undefined, place);
      this.patch(body, wanted);
      if (refocus && !body.contains(document.activeElement)) {
        const again = body.querySelector(refocus);
        if (again) again.focus({ preventScroll: true });
      }
      // The list scrolls by what the row moved as drawn, which also takes up
      // what the guessed heights of rows not drawn before were off by.
      if (drawnAt !== null && row.isConnected) {
        const moved = row.getBoundingClientRect().top - drawnAt;
        if (Math.abs(moved) >= 1) $('#main').scrollTop += moved;
      }
    },

    // How far below the top of the visible part the row stands, when some of
    // it is in sight.
    inSight(row) {
      const main = $('#main');
      if (!main) return undefined;
      const top = main.getBoundingClientRect().top + main.clientTop;
      const box = row.getBoundingClientRect();
      return box.bottom > top && box.top < top + main.clientHeight ? box.top - top : undefined;
    },

    // The indices of the rows to draw, each with the height of the undrawn rows
    // before it, and the height of those after the last. With `place`, the
    // visible part is where the row `keep` stands that far below its top.
    wanted(keep, place) {
      const heights = this.list.map((g, i) => this.height(this.ids[i], g));
      const total = heights.reduce((a, b) => a + b, 0);
      if (place !== undefined) {
        const at = this.ids.indexOf(keep);
        if (at >= 0) this.view.top = heights.slice(0, at).reduce((a, b) => a + b, 0) - place;
      }
      const span = this.view.height + 2 * APP_OVERSCAN;
      const from = Math.max(0, Math.min(this.view.top - APP_OVERSCAN, total - span));
      const to = from + span;
      const picked = [];
      let y = 0;
      let end = 0;
      heights.forEach((h, i) => {
        if ((y + h > from && y < to) || this.ids[i] === keep) {
          picked.push([i, y - end]);
          end = y + h;
        }
        y += h;
      });
      return { picked, after: total - end };
    },

    // A row's height as last drawn (open rows with their processes), or that
    // of the last drawn row of its shape. A guess that is off moves the rows
    // below once the new rows are measured, which draws the table twice a
    // poll when apps come and go.
    height(id, g) {
      const row = this.heights.get(id) ?? this.shapeHeights.get(this.shape(g)) ?? APP_ROW_GUESS;
      if (!this.open.has(asText(g.key))) return row;
      return row + (this.openHeights.get(id) ?? APP_PROC_GUESS * (Math.min(asList(g.procs).length, num(g.count)) + 1));
    },

    // What a row's height depends on: whether its name has a line under it.
    shape(g) {
      return Boolean(asText(g.about) || asText(g.exe));
    },

    // Where the list's visible part lies, read after a layout (from a resize
    // observer or a frame after a scroll), so drawing never forces one.
    look() {
      const main = $('#main');
      const body = $('#app-rows');
      if (current !== 'apps' || !main || !body) return;
      const top = main.getBoundingClientRect().top + main.clientTop - body.getBoundingClientRect().top;
      this.view = { top, height: main.clientHeight };
    },

    // Redraws in the next frame when the visible part calls for other rows.
    soon() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        const body = $('#app-rows');
        if (!this.data || current !== 'apps' || !body || !this.list.length || !this.rows.size) return;
        this.look();
        const ids = this.wanted().picked.map(([i]) => this.ids[i]);
        if (ids.length !== this.rows.size || ids.some(id => !this.rows.has(id))) this.draw(body);
      });
    },

    // Heights of drawn rows as laid out; a change of the window's size or of
    // a row's may call for other rows.
    measured(entries) {
      for (const entry of entries) {
        const who = APP_ROW_OF.get(entry.target);
        if (!who) continue;
        const size = entry.borderBoxSize && entry.borderBoxSize[0] ? entry.borderBoxSize[0].blockSize : entry.target.offsetHeight;
        // A row taken out of the page reports no size: keep its last one.
        if (!(size > 0)) continue;
        (who[1] === 'row' ? this.heights : this.openHeights).set(who[0], size);
        if (who[1] === 'row') this.shapeHeights.set(who[2], size);
      }
      this.soon();
    },

    watch(main) {
      if (!this.observer) {
        this.observer = new ResizeObserver(entries => this.measured(entries));
        main.addEventListener('scroll', () => { if (current === 'apps') this.soon(); }, { passive: true });
      }
      this.observer.observe(main);
      this.view = { top: 0, height: window.innerHeight };
    },

    // Drops the drawn rows (their elements go with the body they were in).
    forget(body) {
      for (const row of this.rows.values()) this.unobserve(row);
      this.rows = new Map();
      if (body) body.style.padding = '';
    },

    unobserve(row) {
      if (!this.observer) return;
      this.observer.unobserve(row.tr);
      if (row.expand) this.observer.unobserve(row.expand);
    },

    // A selector for the row control that has the keyboard focus, so a redraw
    // every 3 seconds does not throw the focus out of the table.
    focused(body) {
      const el = document.activeElement;
      if (!el || !body.contains(el)) return null;
      for (const attr of ['data-toggle', 'data-end']) {
        if (el.hasAttribute(attr)) return `[${attr}="${CSS.escape(el.getAttribute(attr))}"]`;
      }
      return null;
    },

    // The rows last drawn, by group key. A poll changes a few figures of most
    // rows, so rows are kept and only the cells whose text changed are set
    // again; new rows are parsed together.
    rows: new Map(),
    list: [],
    ids: [],
    colors: [],
    heights: new Map(),
    openHeights: new Map(),
    shapeHeights: new Map(),
    view: { top: 0, height: 1000 },
    observer: null,
    pending: false,

    patch(body, wanted) {
      const memTotal = num(this.data.memTotal) || 1;
      const old = this.rows;
      const rows = new Map();
      const fresh = [];
      const order = [];
      for (const [i, gap] of wanted.picked) {
        const g = this.list[i];
        const id = this.ids[i];
        const row = old.get(id);
        const series = asList(g.series);
        // Idle apps keep the same curve: no need to work it out again.
        const paths = row && sameNumbers(row.series, series) ? row.paths : sparkPaths(series, 70, 18);
        const next = { cls: `pc pc${this.colors[i]}`, cells: this.cells(g, memTotal), paths, series, shape: this.shape(g) };
        if (row) this.update(row, next);
        else fresh.push(Object.assign(next, { tr: null, id, gap: 0 }));
        const kept = row || next;
        kept.detail = this.open.has(asText(g.key)) ? g : null;
        kept.wantGap = gap;
        rows.set(id, kept);
        order.push(kept);
      }
      if (fresh.length) {
        const parsed = document.createElement('template');
        parsed.innerHTML = fresh.map(r => this.rowHtml(r)).join('');
        [...parsed.content.children].forEach((tr, i) => {
          fresh[i].tr = tr;
          APP_ROW_OF.set(tr, [fresh[i].id, 'row', fresh[i].shape]);
          if (this.observer) this.observer.observe(tr);
        });
      }
      for (const [id, row] of old) {
        if (!rows.has(id)) this.unobserve(row);
        else if (row.expand && row.detail === null && this.observer) this.observer.unobserve(row.expand);
      }
      const nodes = [];
      order.forEach((row, k) => {
        const gap = k === 0 ? 0 : row.wantGap;
        if (row.gap !== gap) row.tr.style.marginTop = gap ? `${gap}px` : '';
        row.gap = gap;
        nodes.push(row.tr);
        if (row.detail !== null) nodes.push(this.expandRow(row));
      });
      placeRows(body, nodes);
      const top = order.length ? `${wanted.picked[0][1]}px` : '';
      const bottom = `${wanted.after}px`;
      if (body.style.paddingTop !== top) body.style.paddingTop = top;
      if (body.style.paddingBottom !== bottom) body.style.paddingBottom = bottom;
      this.rows = rows;
    },

    // The nine cells of a group's row as [content, tooltip]: text for the
    // plain cells of APP_CELLS, markup for the others. The processor cell's
    // curve is drawn apart from its text.
    cells(g, memTotal) {
      const key = asText(g.key);
      const open = this.open.has(key);
      const about = asText(g.about) || asText(g.exe);
      const vram = num(g.vram);
      const gpu = num(g.gpu);
      const disk = num(g.disk_bps);
      let graphics = '–';
      if (gpu >= 0.5) graphics = fmtPct(gpu);
      else if (vram >= VRAM_SHOWN) graphics = html`<span class="muted">${fmtBytes(vram)}</span>`;
      const orphan = g.orphan === true
        ? html` <span class="kind orphan" title="The terminal or app that launched it has closed">Left running</span>` : '';
      // Offered where the program says ending can work (never a part of
      // Windows, nor the app this program runs in); busy while it runs.
      const busy = views.overview && views.overview.ending && views.overview.ending.has(key)
        ? raw(' disabled aria-busy="true"') : '';
      const end = g.kind === 'system' || g.can_end !== true ? ''
        : html`<button type="button" class="btn small danger${busy ? ' busy' : ''}" data-end="${key}" data-name="${g.name}"${busy}>End</button>`;
      const sub = about ? html`<span class="sub" title="${about}">${iso(about)}</span>` : '';
      return [
        [html`<button type="button" class="chev" data-toggle="${key}" aria-expanded="${open}" aria-label="Show processes">${open ? '▾' : '▸'}</button>`, ''],
        [html`${iso(g.name)}${sub}`, asText(g.name)],
        [html`${kindTag(g.kind)}${orphan}`, ''],
        [String(num(g.count)), ''],
        [fixed1(num(g.cpu)) + '%', ''],
        [fmtBytes(g.mem), `${fmtPct(num(g.mem) / memTotal * 100)} of memory`],
        [disk > 1024 ? fmtBytes(disk) + '/s' : '–', ''],
        [graphics, vram ? `${fmtBytes(vram)} of graphics memory` : ''],
        [end, ''],
      ];
    },

    // Text cells are escaped as html does with any text.
    rowHtml(row) {
      const cells = row.cells.map(([content, title], i) => {
        const tip = title ? html` title="${title}"` : '';
        const inner = i === APP_CPU_CELL ? html`${APP_SPARK_OPEN}${sparkInner(row.paths)}</svg>${content}` : content;
        return html`<td class="${APP_CELLS[i][0]}"${tip}>${inner}</td>`;
      });
      return html`<tr class="${row.cls}">${cells}</tr>`;
    },

    // Sets again what changed in a drawn row.
    update(row, next) {
      const tds = row.tr.children;
      if (row.cls !== next.cls) row.tr.className = next.cls;
      next.cells.forEach(([content, title], i) => {
        const [oldContent, oldTitle] = row.cells[i];
        const td = tds[i];
        if (String(content) !== String(oldContent)) {
          if (APP_CELLS[i][1]) td.lastChild.data = content;
          else td.innerHTML = content;
        }
        if (title !== oldTitle) {
          if (title) td.title = title;
          else td.removeAttribute('title');
        }
      });
      const line = next.paths ? next.paths.line : '';
      if (line !== (row.paths ? row.paths.line : '')) {
        const svg = tds[APP_CPU_CELL].firstChild;
        if (!next.paths) svg.replaceChildren();
        else if (svg.childElementCount === 2) {
          svg.firstChild.setAttribute('d', next.paths.area);
          svg.lastChild.setAttribute('d', next.paths.line);
        } else {
          svg.innerHTML = sparkInner(next.paths);
        }
      }
      if (row.shape !== next.shape) APP_ROW_OF.set(row.tr, [row.id, 'row', next.shape]);
      row.shape = next.shape;
      row.cls = next.cls;
      row.cells = next.cells;
      row.paths = next.paths;
      row.series = next.series;
    },

    // The row of processes under an open group, in its colour.
    // A poll mostly moves the figures of the same processes: then only the
    // texts that changed are set again, else the table is drawn anew.
    expandRow(row) {
      if (!row.expand) {
        row.expand = document.createElement('tr');
        row.expand.innerHTML = html`<td colspan="${APP_COLUMNS}"></td>`;
        row.procs = '';
        row.figures = [];
        APP_ROW_OF.set(row.expand, [row.id, 'open']);
      }
      if (this.observer) this.observer.observe(row.expand);
      const cls = 'expand ' + row.cls;
      if (row.expand.className !== cls) row.expand.className = cls;
      const list = this.procList(row.detail);
      const procs = JSON.stringify([list.map(p => [p.pid, p.name, p.cmd]), row.detail.count]);
      const figures = list.map(p => [`${fixed1(num(p.cpu))}%`, fmtBytes(p.mem)]);
      if (procs !== row.procs) {
        row.expand.firstChild.innerHTML = this.procTable(row.detail);
      } else {
        const lines = row.expand.firstChild.firstChild.rows;
        figures.forEach((pair, i) => pair.forEach((text, k) => {
          if (text !== row.figures[i][k]) lines[i].cells[2 + k].textContent = text;
        }));
      }
      row.procs = procs;
      row.figures = figures;
      return row.expand;
    },

    procList(g) {
      return asList(g.procs).filter(p => p && typeof p === 'object');
    },

    procTable(g) {
      const list = this.procList(g);
      const rows = list.map(p => html`<tr>${[
        html`<td class="muted num c-pid">${p.pid}</td>`,
        html`<td>${iso(p.name)}<span class="cmd" title="${p.cmd}">${iso(p.cmd)}</span></td>`,
        html`<td class="r num c-pcpu">${fixed1(num(p.cpu))}%</td>`,
        html`<td class="r num c-pmem">${fmtBytes(p.mem)}</td>`,
      ]}</tr>`);
      const more = num(g.count) - list.length;
      const tail = more > 0 ? html`<tr><td colspan="4" class="muted">and ${more} more</td></tr>` : '';
      return html`<table class="procs">${rows}${tail}</table>`;
    },
  };
}
