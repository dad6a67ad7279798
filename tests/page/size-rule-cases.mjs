// The size-rule cases of the look tests, shared with the shell tests, which
// run them in the real window (node prints them for it).
// Size rules outside the dialect the head of app.css states, each with the
// fault the page reports, and two inside it with the widths they take.
export const SIZE_RULE_CASES = [
  ['@container (max-width: 40rem) { p { color: red } }', 'size rule without a name: @container (max-width: 40rem)'],
  ['@container side (max-width: 40rem) { p { color: red } }', 'size rule of an unknown container: @container side (max-width: 40rem)'],
  ['@media screen { @container main (max-width: 40rem) { p { color: red } } }', 'size rule inside another rule: @container main (max-width: 40rem)'],
  ['@supports (display: grid) { @container main (max-width: 40rem) { p { color: red } } }', 'size rule inside another rule: @container main (max-width: 40rem)'],
  ['@container main (max-width: 600px) { p { color: red } }', 'size rule outside the dialect: @container main (max-width: 600px)'],
  ['@container main (max-width: 40em) { p { color: red } }', 'size rule outside the dialect: @container main (max-width: 40em)'],
  ['@container main (30rem < width <= 40rem) { p { color: red } }', 'size rule outside the dialect: @container main (30rem < width <= 40rem)'],
  ['@container main (max-width: 30rem) or (min-width: 50rem) { p { color: red } }', 'size rule outside the dialect: @container main (max-width: 30rem) or (min-width: 50rem)'],
  ['.side { container: side / inline-size }', 'size rule container not one of the three: .side'],
  ['.panel { container: main / inline-size }', 'size rule container on another element: .panel'],
  ['main, .side { container: window / inline-size }', 'size rule container on another element: main, .side'],
  ['@container apps (min-width: 30rem) and (max-width: 40rem) { p { color: red } }', [[29.9, false], [30, true], [40, true], [40.1, false]]],
  ['@container window (max-width: 44rem) { p { color: red } }', [[44, true], [44.01, false]]],
];

// The faults readSizeRules finds in each case's sheet, or the widths its
// rule takes: run in the page, in either engine.
export function readSizeRuleCases(cases) {
  return cases.map(([css, want]) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    const found = readSizeRules([sheet]);
    if (typeof want === 'string') return found.faults.join('; ');
    return found.rules.length === 1 ? want.map(([w]) => [w, found.rules[0].test(w)]) : found.faults.join('; ');
  });
}
