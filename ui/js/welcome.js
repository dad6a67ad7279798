'use strict';
// The first run: a three-step card over the whole page that asks what the PC
// is for and offers start with Windows and overload alerts. Finishing writes
// three or four settings; the use itself is kept only as show_dev.

const welcome = {
  // The uses the first step offers, and the switches of the second.
  USES: [
    ['everyday', 'Everyday use', 'Browsing, email, documents, video'],
    ['gaming', 'Gaming', 'Games, streaming, Discord'],
    ['creative', 'Work and creative apps', 'Office, design, photo and video editing'],
    ['coding', 'Writing code', 'Dev servers, Docker, WSL, local AI'],
  ],
  // The switches of the second step, in the system's words.
  switches() {
    return [
      ['start_login', sysWord('startAtSignIn'), sysWord('trayAtSignIn')],
      ['alerts', 'Tell me when my PC is overloaded', `${sysWord('aNotification')} naming the app responsible, at most every 10 minutes.`],
    ];
  },

  step: 0,
  choice: { use: '', start_login: true, alerts: true },
  finishing: false,

  open() {
    this.step = 0;
    const overlay = $('#welcome');
    overlay.hidden = false;
    // The page underneath takes no focus or clicks while the card is up; the
    // keyboard shortcuts still change the view behind it.
    $('.shell').inert = true;
    this.render();
  },

  stepHtml() {
    if (this.step === 0) {
      return html`<h2>${TAGLINE}</h2>${[
        html`<p>Trovik watches what your processor, memory, disk and graphics card are doing, and names the app or setting behind a slowdown in plain words.</p>`,
        html`<ul><li>See the cause ranked from most to least likely</li>`,
        html`<li>Fix it from here: end an app, free up space, turn off startup apps</li>`,
        html`<li>History shows what slowed you down while you weren't looking</li></ul>`,
        html`<p class="small muted">Everything stays on this PC. No account, no tracking.</p>`,
      ]}`;
    }
    if (this.step === 1) {
      // Linux has no WSL, and the Developer view shows no Docker there.
      const uses = this.USES.map(([value, title, desc]) => [value, title, value === 'coding' && onLinux() ? 'Dev servers, local AI' : desc])
        .map(([value, title, desc]) =>
          html`<button type="button" class="use" data-use="${value}" aria-pressed="${this.choice.use === value}"><b>${title}</b><span>${desc}</span></button>`);
      return html`<h2>What do you mostly use this PC for?</h2>${''
      }<p>So Trovik shows what matters to you. You can change this later in Settings.</p><div class="uses">${uses}</div>`;
    }
    const rows = this.switches().map(([name, title, desc]) => {
      const input = html`<input type="checkbox" data-w="${name}" aria-label="${title}"${this.choice[name] ? raw(' checked') : ''}>`;
      return html`<div class="set-row"><div class="set-text"><h3>${title}</h3><p class="muted">${desc}</p></div>${''
      }<span class="switch">${input}<span></span></span></div>`;
    });
    return html`<h2>Catch slowdowns as they happen</h2>${''
    }<p>Slowdowns are easiest to explain when Trovik is already watching. It uses very little of your PC while it does.</p>${rows}`;
  },

  render() {
    const overlay = $('#welcome');
    const dots = [0, 1, 2].map(i => html`<span class="dot${i === this.step ? ' on' : ''}"></span>`);
    const back = this.step > 0 ? html`<button type="button" class="btn" data-wstep="-1">Back</button>` : '';
    const label = this.step === 2 ? 'Start watching' : 'Next';
    const blocked = (this.step === 1 && !this.choice.use) || this.finishing;
    const next = html`<button type="button" class="btn primary" data-wstep="1"${blocked ? raw(' disabled') : ''}>${label}</button>`;
    overlay.innerHTML = html`<div class="welcome-card" role="dialog" aria-modal="true" aria-label="Welcome to Trovik">${[
      html`<img src="icon.png" width="40" height="40" alt="">${this.stepHtml()}`,
      html`<div class="welcome-foot"><div class="dots">${dots}</div><div class="welcome-actions">${back}${next}</div></div>`,
    ]}</div>`;
    overlay.onclick = e => this.click(e);
    overlay.onchange = e => {
      const input = e.target instanceof Element ? e.target.closest('[data-w]') : null;
      if (input) this.choice[input.getAttribute('data-w')] = input.checked;
    };
    $('[data-wstep="1"]', overlay).focus();
  },

  click(e) {
    const use = clickedWith(e, 'data-use');
    if (use) {
      this.choice.use = use.getAttribute('data-use');
      this.render();
      return;
    }
    const step = clickedWith(e, 'data-wstep');
    if (!step || step.disabled) return;
    if (step.getAttribute('data-wstep') === '-1') {
      this.step = Math.max(0, this.step - 1);
      this.render();
    } else if (this.step < 2) {
      this.step += 1;
      this.render();
    } else {
      this.finish();
    }
  },

  // The writes go out one after another, onboarded last; a failed one is
  // shown and the rest still go. The card closes in any case.
  async finish() {
    if (this.finishing) return;
    this.finishing = true;
    this.render();
    const coding = this.choice.use === 'coding';
    const writes = [['show_dev', coding], ['alerts', this.choice.alerts]];
    if (this.choice.start_login) writes.push(['start_login', true]);
    writes.push(['onboarded', true]);
    for (const [name, value] of writes) {
      try {
        await setSetting(name, value);
      } catch (err) {
        toast(String(err), 5000);
      }
    }
    this.finishing = false;
    $('#welcome').hidden = true;
    $('.shell').inert = false;
    if (current === 'dev' && !coding) location.hash = '#overview';
    else if (current === 'settings') views.settings.refresh();
  },
};
