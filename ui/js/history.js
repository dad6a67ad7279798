'use strict';
// The History view, and the page-wide texts for times, days and the reason of
// a slowdown. Until the view is built it shows its name and nothing else.

const REASON = {
  cpu: 'Processor maxed out',
  memory: 'Memory ran out',
  both: 'Processor and memory maxed out',
};

// Unix seconds in the user's local time and locale: "4:05 PM".
function timeFmt(ts) {
  return new Date(ts * 1000).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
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

views.history = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>History</h1></div>';
  },
  refresh() {},
  render() {},
};
