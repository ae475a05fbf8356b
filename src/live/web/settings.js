// The settings panel beside the picture: the keys of play, the bell's volume, mute, the pause
// when the page loses the focus, and scanlines. The page keeps the settings' text in its local
// storage and hands the panel's changes to the game, which checks them by the settings file's
// rules and says what stands (settings-library.js); the page itself judges nothing.
(function() {
  'use strict';
  var kStoreKey = 'marbloon-settings';
  var kRefused = 'This browser keeps no settings for this page: ' +
                 'the settings last for this visit only.';
  var kActions = [['left', 'left'], ['right', 'right'], ['fire', 'fire'], ['pause', 'pause'],
                  ['leave', 'leave']];

  var waiting = [];  // changes the game has yet to take
  var current = null;  // the text as this visit has it
  var said = {};
  var capturing = null;  // the action waiting for a key
  var panel = {};
  var shows = 0;

  function element(tag, attributes, children) {
    var made = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function(name) {
      made.setAttribute(name, attributes[name]);
    });
    (children || []).forEach(function(child) {
      made.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return made;
  }

  // Made when the game first shows its settings: the page's first picture comes sooner.
  function build() {
    var keys = element('table', {class: 'keys'});
    kActions.forEach(function(action) {
      var add = element('button', {type: 'button', class: 'add', 'data-action': action[0],
                                   title: 'Give ' + action[0] + ' another key'}, ['+']);
      add.addEventListener('click', function() { capture(action[0]); });
      keys.appendChild(element('tr', {}, [
        element('th', {}, [action[1]]), element('td', {class: 'names', 'data-action': action[0]}),
        element('td', {}, [add]),
      ]));
    });
    var volume = element('input', {type: 'range', min: '0', max: '100', step: '1',
                                   name: 'volume'});
    var shown = element('output', {}, ['100']);
    volume.addEventListener('input', function() { shown.textContent = volume.value; });
    volume.addEventListener('change', function() { change('volume=' + volume.value); });
    function flag(name, label, on) {
      var box = element('input', {type: 'checkbox', name: name});
      box.addEventListener('change', function() {
        change(name + '=' + (on ? (box.checked ? on[0] : on[1]) : String(box.checked)));
      });
      return element('label', {}, [box, ' ' + label]);
    }
    var defaults = element('button', {type: 'button', class: 'defaults'}, ['Defaults']);
    defaults.addEventListener('click', function() { change('defaults'); });
    var fields = element('fieldset', {disabled: ''}, [
      element('p', {class: 'heading'}, ['Keys in play']), keys,
      element('label', {class: 'volume'}, ['Volume ', volume, ' ', shown]),
      flag('mute', 'Mute'),
      flag('pause-on-focus-loss', 'Pause when the page loses focus'),
      flag('crt', 'Scanlines', ['scanlines', 'none']), ghostFlag(), defaults,
    ]);
    panel.root = element('aside', {id: 'settings', 'aria-label': 'Settings'}, [
      element('h2', {}, ['Settings']), fields,
      element('p', {class: 'answer', role: 'status'}), element('div', {class: 'notes'}),
    ]);
    panel.fields = fields;
    panel.volume = volume;
    panel.shown = shown;
    document.body.appendChild(panel.root);
    // Only a running game takes changes.
    var follow = function() { fields.disabled = document.body.dataset.state !== 'running'; };
    new MutationObserver(follow).observe(document.body, {attributes: true,
                                                         attributeFilter: ['data-state']});
    follow();
  }

  // The board's best as a ghost beside your game (ghost.js), from the next start of the page:
  // the page's own, not the game's, so it is kept apart from the settings' text.
  function ghostFlag() {
    var box = element('input', {type: 'checkbox', name: 'ghost'});
    try { box.checked = localStorage.getItem('marbloon-ghost') === 'best'; } catch (e) {}
    box.addEventListener('change', function() {
      try {
        if (box.checked) {
          localStorage.setItem('marbloon-ghost', 'best');
        } else {
          localStorage.removeItem('marbloon-ghost');
        }
        answer('The ghost ' + (box.checked ? 'races' : 'leaves') + ' from the next visit.');
      } catch (e) {
        answer(kRefused);
      }
    });
    return element('label', {}, [box, ' Race the board\'s best (with ?board)']);
  }

  function answer(text) { panel.root.querySelector('.answer').textContent = text; }

  function change(command) {
    waiting.push(command);
    if (Module.settingsPanel.changed) Module.settingsPanel.changed();
  }

  // The next key pressed is the action's; Esc gives up. The game sees neither, nor their release.
  var released = null;
  function capture(action) {
    capturing = action;
    answer('Press a key for ' + action + ' (Esc: none)');
  }
  window.addEventListener('keydown', function(event) {
    if (!capturing) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.repeat) return;
    released = event.code;
    if (event.code === 'Escape') {
      answer('');
    } else {
      change('add ' + capturing + ' ' + event.code + ' ' + event.key);
    }
    capturing = null;
  }, true);
  window.addEventListener('keyup', function(event) {
    if (event.code !== released) return;
    released = null;
    event.preventDefault();
    event.stopImmediatePropagation();
  }, true);

  function note(text) {
    if (!panel.root) build();
    if (said[text]) return;
    said[text] = true;
    panel.root.querySelector('.notes').appendChild(element('p', {}, [text]));
  }

  // The scanlines darken every other line the screen shows, whatever the page's zoom.
  function lineHeight() {
    document.documentElement.style.setProperty('--scanline', 2 / (window.devicePixelRatio || 1) +
                                                             'px');
  }

  function show(text, message) {
    if (!panel.root) build();
    var settings = {};
    text.split('\n').forEach(function(line) {
      var equals = line.indexOf('=');
      if (equals > 0) settings[line.slice(0, equals)] = line.slice(equals + 1);
    });
    panel.volume.value = settings.volume;
    panel.shown.textContent = settings.volume;
    ['mute', 'pause-on-focus-loss'].forEach(function(name) {
      panel.root.querySelector('input[name="' + name + '"]').checked = settings[name] === 'true';
    });
    var scanlines = settings.crt === 'scanlines';
    panel.root.querySelector('input[name="crt"]').checked = scanlines;
    document.body.classList.toggle('scanlines', scanlines);
    kActions.forEach(function(action) {
      var names = panel.root.querySelector('td.names[data-action="' + action[0] + '"]');
      names.textContent = '';
      var keys = (settings['keys.' + action[0]] || '').split(' ').filter(Boolean);
      keys.forEach(function(name) {
        var key = element('button', {type: 'button', class: 'key', 'data-name': name,
                                     title: 'Take ' + name + ' from ' + action[0]},
                          [name]);
        key.disabled = keys.length === 1;  // every action keeps a key
        key.addEventListener('click', function() { change('remove ' + action[0] + ' ' + name); });
        names.appendChild(key);
      });
    });
    answer(message);
    panel.root.dataset.shown = String(++shows);  // for the tests, which wait for an answer
  }

  Module.settingsPanel = {
    changed: null,  // set by the game
    stored: function() {
      try {
        current = window.localStorage.getItem(kStoreKey);
      } catch (e) {
        note(kRefused);
      }
      return current;
    },
    store: function(text) {
      current = text;
      try {
        window.localStorage.setItem(kStoreKey, text);
      } catch (e) {
        note(kRefused);
      }
    },
    take: function() { return waiting; },
    show: show,
    note: note,
  };
  lineHeight();
  window.addEventListener('resize', lineHeight);
})();
