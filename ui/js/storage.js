'use strict';
// The Storage view. Until it is built it shows its name and nothing else.

views.storage = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Storage</h1></div>';
  },
  refresh() {},
  render() {},
};
