// The on-screen controls of a touch screen: left, right and fire held while a finger stays on
// them, pause and leave, a field that opens the phone's keyboard for the prompts, and the
// menu's hidden keys. They reach the game as its own keys, so a recording replays the same.
(function() {
  'use strict';
  var params = new URLSearchParams(location.search);
  var coarse = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
  // A replay takes no input: its spectator needs none of them.
  var touchScreen = (coarse || 'ontouchstart' in window) && !params.has('replay');
  var wanted = params.has('touch') ? params.get('touch') !== 'off' : touchScreen;

  // Presses and releases for the game, taken at its idle (library.js): action * 4 + down * 2
  // + repeat, the actions in the game's order (left, right, fire, pause, leave).
  var controls = {queue: [], shown: wanted, repeats: 0};
  window.Module = window.Module || {};
  Module['controls'] = controls;
  if (!wanted) return;

  // A held key's auto-repeat as a PC keyboard's: half a second, then 30 a second.
  var kRepeatDelay = 500;
  var kRepeatEvery = 33;

  function wake() {
    if (Module['wake']) Module['wake']();
  }

  function send(action, down, repeat) {
    controls.queue.push(action * 4 + (down ? 2 : 0) + (repeat ? 1 : 0));
    wake();
  }

  function element(tag, attributes, children) {
    var made = document.createElement(tag);
    Object.keys(attributes).forEach(function(name) { made.setAttribute(name, attributes[name]); });
    (children || []).forEach(function(child) {
      made.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return made;
  }

  // One finger on a control holds it; a second finger on the same control changes nothing.
  function holdable(button, action) {
    var fingers = new Set();
    var timer = null;
    function repeat() {
      controls.repeats++;
      send(action, true, true);
      timer = setTimeout(repeat, kRepeatEvery);
    }
    function press(e) {
      if (e.button !== 0) return;
      e.preventDefault();
      try {
        button.setPointerCapture(e.pointerId);
      } catch (error) {
      }
      fingers.add(e.pointerId);
      if (fingers.size > 1) return;
      button.classList.add('held');
      send(action, true, false);
      timer = setTimeout(repeat, kRepeatDelay);
    }
    function lift(e) {
      if (!fingers.delete(e.pointerId) || fingers.size > 0) return;
      button.classList.remove('held');
      clearTimeout(timer);
      timer = null;
      send(action, false, false);
    }
    button.classList.add('hold');
    button.addEventListener('pointerdown', press);
    button.addEventListener('pointerup', lift);
    button.addEventListener('pointercancel', lift);
    button.addEventListener('lostpointercapture', lift);
  }

  // A key as the keyboard would send it to the document, where the game listens.
  function typeKey(key, code) {
    ['keydown', 'keyup'].forEach(function(type) {
      document.dispatchEvent(new KeyboardEvent(type, {key: key, code: code || '',
                                                      bubbles: true, cancelable: true}));
    });
  }

  // The phone's keyboard gives text, not keys (its keydowns name no key): each character the
  // field receives is typed, and the field is emptied again. A real keyboard's keys reach the
  // game as they are and leave the field empty.
  function typingField() {
    var field = element('input', {id: 'typing', type: 'text', 'aria-label': 'Type',
                                  autocomplete: 'off', autocorrect: 'off', spellcheck: 'false',
                                  autocapitalize: 'characters', enterkeyhint: 'done'});
    field.addEventListener('input', function() {
      for (var c of field.value) typeKey(c);
      field.value = '';
    });
    field.addEventListener('keydown', function(e) {
      // Enter and Backspace of a phone's keyboard come as keys even so.
      if (e.key === 'Enter' || e.key === 'Backspace') return;
      if (e.key === 'Unidentified' || e.key === 'Process' || e.keyCode === 229) e.stopPropagation();
    });
    return field;
  }

  function button(label, attributes) {
    attributes.type = 'button';
    return element('button', attributes, [label]);
  }

  function build() {
    var left = button('\u25C0', {class: 'steer-key', 'aria-label': 'Left'});
    var right = button('\u25B6', {class: 'steer-key', 'aria-label': 'Right'});
    var fire = button('Fire', {class: 'fire-key', 'aria-label': 'Fire'});
    var pause = button('P', {'aria-label': 'Pause'});
    var leave = button('Q', {'aria-label': 'Leave'});
    var field = typingField();
    var keyboard = button('\u2328', {'aria-label': 'Keyboard'});
    var settings = button('\u2699', {'aria-label': 'Settings'});
    var hidden = ['F', '~', '*', '-'].map(function(key) {
      var made = button(key, {class: 'hidden-key', 'aria-label': 'Key ' + key});
      made.addEventListener('click', function() { typeKey(key); });
      return made;
    });
    // In the game's order of actions: the index is the action.
    [left, right, fire, pause, leave].forEach(holdable);
    // The field opens the phone's keyboard only when a tap focuses it.
    keyboard.addEventListener('click', function() { field.focus(); });
    settings.addEventListener('click', function() {
      document.body.classList.toggle('settings-open');
    });
    var root = element('div', {id: 'controls'}, [
      element('div', {class: 'steer'}, [left, right]),
      element('div', {class: 'fire'}, [
        element('div', {class: 'keys'}, [pause, leave]),
        element('div', {class: 'keys'}, [keyboard, settings]),
        element('div', {class: 'keys'}, hidden),
        fire,
      ]),
      field,
    ]);
    // Touches on the held controls are theirs alone: no mouse events or clicks made up from
    // them. The other buttons act on their click, which a tap's focus needs to open the
    // phone's keyboard.
    root.addEventListener('touchstart', function(e) {
      if (e.target.closest && e.target.closest('.hold')) e.preventDefault();
    }, {passive: false});
    root.addEventListener('contextmenu', function(e) { e.preventDefault(); });
    document.body.appendChild(root);
    document.body.classList.add('touch');
  }

  // The screen stays on while a game is played (play is when the game takes the pointer).
  var wakeLock = null;
  Module['onPlay'] = function(playing) {
    if (playing && !wakeLock && navigator.wakeLock) {
      wakeLock = navigator.wakeLock.request('screen').catch(function() { return null; });
    } else if (!playing && wakeLock) {
      wakeLock.then(function(lock) { if (lock) lock.release().catch(function() {}); });
      wakeLock = null;
    }
  };
  // Landscape, where the browser lets a page choose (installed, or in full screen).
  document.addEventListener('pointerdown', function() {
    try {
      if (screen.orientation && screen.orientation.lock)
        screen.orientation.lock('landscape').catch(function() {});
    } catch (error) {
    }
  }, {once: true});

  if (document.body) build();
  else document.addEventListener('DOMContentLoaded', build);
})();
