// The game's side of the settings panel (settings.js): the page keeps the text and the
// panel's changes; the game reads and checks them at its idle and says what stands.
mergeInto(LibraryManager.library, {
  $MarbloonSettings__deps: ['marbloon_wake'],
  $MarbloonSettings: {
    // The page's panel, or a stand-in when the page has none.
    panel: function() {
      return Module['settingsPanel'] || {stored: function() { return null; },
                                         store: function() {}, show: function() {},
                                         note: function() {}, take: function() { return []; }};
    },
    // Copies `text` into out[0..size) when it fits; its length in bytes either way.
    put: function(text, out, size) {
      var length = lengthBytesUTF8(text);
      if (length < size) stringToUTF8(text, out, size);
      return length;
    },
  },

  marbloon_settings_watch__deps: ['$MarbloonSettings'],
  marbloon_settings_watch: function(pending) {
    MarbloonSettings.panel().changed = function() {
      HEAP32[pending >> 2] = 1;
      _marbloon_wake();
    };
  },

  marbloon_settings_stored__deps: ['$MarbloonSettings'],
  marbloon_settings_stored: function(out, size) {
    var text = MarbloonSettings.panel().stored();
    return text === null ? -1 : MarbloonSettings.put(text, out, size);
  },

  marbloon_settings_next__deps: ['$MarbloonSettings'],
  marbloon_settings_next: function(out, size) {
    var waiting = MarbloonSettings.panel().take();
    if (!waiting.length) return -1;
    var length = MarbloonSettings.put(waiting[0], out, size);
    if (length < size) waiting.shift();
    return length;
  },

  marbloon_settings_store__deps: ['$MarbloonSettings'],
  marbloon_settings_store: function(text) {
    MarbloonSettings.panel().store(UTF8ToString(text));
  },

  marbloon_settings_show__deps: ['$MarbloonSettings'],
  marbloon_settings_show: function(text, message) {
    MarbloonSettings.panel().show(UTF8ToString(text), UTF8ToString(message));
  },

  marbloon_settings_note__deps: ['$MarbloonSettings'],
  marbloon_settings_note: function(message) {
    MarbloonSettings.panel().note(UTF8ToString(message));
  },
});
