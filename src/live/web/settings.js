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
    fields.insertBefore(padsChoice(), defaults);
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
    var pads = captureFromPads();
    answer('Press a key' + (pads ? ' or a pad\'s X, Y, LB or RB' : '') + ' for ' + action +
           ' (Esc: none)');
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

  // A gamepad's button for the action waited for: X, Y or a shoulder, those that mean nothing
  // outside play. Pads are looked at, not heard: once a frame while the panel waits. Meanwhile
  // the game sees none of their buttons, and the one given a job only once it is let go.
  var kPadButtons = [[2, 'pad:x'], [3, 'pad:y'], [4, 'pad:lb'], [5, 'pad:rb']];
  var padsBefore = null;
  var padsWatched = false;
  function padsHeld() {
    var held = 0;
    Array.prototype.forEach.call(navigator.getGamepads() || [], function(pad) {
      if (!pad || !pad.connected) return;
      for (var i = 0; i < pad.buttons.length && i < 32; i++) {
        if (pad.buttons[i].pressed) held |= 1 << i;
      }
    });
    return held;
  }
  function watchPads() {
    var held = padsHeld();
    if (capturing) {
      Module.settingsPanel.padTaken = -1;
      var pressed = padsBefore === null ? 0 : held & ~padsBefore;
      padsBefore = held;
      var given = kPadButtons.filter(function(button) { return pressed & 1 << button[0]; })[0];
      if (given) {
        change('add ' + capturing + ' ' + given[1]);
        capturing = null;
      }
    }
    if (!capturing) {
      padsBefore = null;
      Module.settingsPanel.padTaken &= held;
      if (!Module.settingsPanel.padTaken) {
        padsWatched = false;
        return;
      }
    }
    requestAnimationFrame(watchPads);
  }
  // Whether a pad is there to give a button.
  function captureFromPads() {
    if (!Module.padsWanted || !navigator.getGamepads) return false;
    var any = Array.prototype.some.call(navigator.getGamepads() || [], function(pad) {
      return pad && pad.connected;
    });
    if (!any) return false;
    padsBefore = padsHeld();
    Module.settingsPanel.padTaken = -1;
    if (!padsWatched) requestAnimationFrame(watchPads);
    padsWatched = true;
    return true;
  }

  // Gamepads on or off, kept in the page's own store: a page that listens for them has the
  // browser poll the pads all the while, which costs more than the page itself at the menu.
  var kPadsKey = 'marbloon-gamepad';
  function padsStored() {
    try {
      return window.localStorage.getItem(kPadsKey) === 'on';
    } catch (e) {
      return false;
    }
  }
  window.Module = window.Module || {};
  Module.padsWanted = padsStored() || new URLSearchParams(location.search).has('gamepad');
  function padsChoice() {
    var box = element('input', {type: 'checkbox', name: 'gamepad'});
    box.checked = !!Module.padsWanted;
    box.addEventListener('change', function() {
      Module.padsWanted = box.checked;
      try {
        window.localStorage.setItem(kPadsKey, box.checked ? 'on' : 'off');
      } catch (e) {
      }
      if (Module.listenForPads) Module.listenForPads(box.checked);
    });
    return element('label', {}, [box, ' Gamepad']);
  }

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
    padTaken: 0,  // the gamepads' buttons the game does not see (bit n: button n)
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
