// The page's side of the web backend. Event handlers only note what happened and wake the
// game; the game takes it in at its next idle.
mergeInto(LibraryManager.library, {
  $Marbloon: {
    image: null,
    context: null,
    frames: 0,
    rowsPut: 0,
    firstFrame: undefined,
    waker: null,
    sleeping: false,
    wantLock: false,
    lockRetry: false,
    lockRequests: 0,
    audio: null,
    gestured: false,
    ringing: 0,  // tones asked for and not yet ended
    asleep: false,  // suspended by us, or about to be
    tone: null,
    toneRate: 0,
    bellEnd: 0,
    bells: 0,
    bellsPlayed: 0,
    release: null,
    padsSeen: false,  // the browser has told of a gamepad: the game looks at them from now on
    padLooks: 0,

    canvas: function() { return Module['canvas']; },

    // Browsers allow sound and the pointer lock only in answer to the player.
    gesture: function(event) {
      if (event.type === 'keydown' && event.code === 'Escape') return;
      Marbloon.gestured = true;
      if (Marbloon.lockRetry && Marbloon.wantLock) {
        Marbloon.lockRetry = false;
        Marbloon.lock();
      }
    },

    // One tone, after those still ringing, as the console bell did.
    ring: function() {
      var audio = Marbloon.audio;
      if (audio.state !== 'running') return Marbloon.rung();
      var buffer = audio.createBuffer(1, Marbloon.tone.length, Marbloon.toneRate);
      buffer.getChannelData(0).set(Marbloon.tone);
      var source = audio.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.destination);
      source.onended = Marbloon.rung;
      var start = Math.max(audio.currentTime, Marbloon.bellEnd);
      source.start(start);
      Marbloon.bellEnd = start + buffer.duration;
      Marbloon.bellsPlayed++;
    },

    // A running context costs the audio thread its time even when silent: it sleeps once the
    // last tone has ended.
    rung: function() {
      if (--Marbloon.ringing > 0 || Marbloon.asleep) return;
      Marbloon.asleep = true;
      Marbloon.audio.suspend().catch(function() {});
    },

    lock: function() {
      var canvas = Marbloon.canvas();
      if (!Marbloon.wantLock || document.pointerLockElement === canvas) return;
      Marbloon.lockRequests++;
      try {
        var request = canvas.requestPointerLock();
        if (request && request.catch) request.catch(function() { Marbloon.lockRetry = true; });
      } catch (e) {
        Marbloon.lockRetry = true;
      }
    },

    setState: function(state, message) {
      document.body.dataset.state = state;
      var status = document.getElementById('status');
      if (!status) return;
      var params = new URLSearchParams(location.search);
      if (state === 'ended' && params.has('replay')) {
        // A spectator keeps the replay's last screen for as long as they stay.
        status.textContent = 'The replay has ended. ';
        var again = document.createElement('a');
        again.id = 'watch-again';
        again.href = location.href;
        again.textContent = 'Watch it again';
        status.appendChild(again);
      } else if (state === 'ended') {
        Marbloon.canvas().hidden = true;
        status.textContent = 'Marbloon has ended. Reload to play again.';
      } else if (state === 'failed') {
        status.textContent = 'Marbloon stopped: ' + message + '. Reload to play again.';
      } else {
        status.textContent = '';
      }
    },

    note: function(text) {
      var note = document.getElementById('note');
      if (note) note.textContent = text;
      document.body.dataset.scores = 'visit';
    },

    storeErrorName: function(error) {
      if (!error) return '';
      if (error.name) return error.name;
      if (error.target && error.target.error) return error.target.error.name;
      return String(error);
    },
  },

  marbloon_page_init__deps: ['$Marbloon', 'marbloon_wake'],
  marbloon_page_init: function() {
    // Once a visit: a board's new ticket starts the program anew on the same page.
    if (Module['marbloon']) return;
    Module['marbloon'] = Marbloon;
    // The on-screen controls (controls.js) wake the game as the page's events do.
    Module['wake'] = _marbloon_wake;
    ['keydown', 'mousedown', 'touchend'].forEach(function(type) {
      document.addEventListener(type, Marbloon.gesture, true);
    });
    // The right button pauses the game.
    Marbloon.canvas().addEventListener('contextmenu', function(e) { e.preventDefault(); });
    document.addEventListener('pointerlockerror', function() { Marbloon.lockRetry = true; });
    // Gamepads are looked at, not heard: the first one plugged in (or pressed, as browsers tell
    // of one only then) starts the looking. Only when the player asks for them (the settings
    // panel, or ?gamepad): a page that listens has the browser poll the pads all the while.
    var padSeen = function() {
      Marbloon.padsSeen = true;
      _marbloon_wake();
    };
    Module['listenForPads'] = function(on) {
      (on ? window.addEventListener : window.removeEventListener)
          .call(window, 'gamepadconnected', padSeen);
      if (!on) Marbloon.padsSeen = false;
    };
    if (Module['padsWanted']) Module['listenForPads'](true);
    // Esc gives the pointer back at once; play takes it again at the player's next click or key.
    document.addEventListener('pointerlockchange', function() {
      if (document.pointerLockElement !== Marbloon.canvas() && Marbloon.wantLock) {
        Marbloon.lockRetry = true;
      }
    });
    // A recording dropped on the page is replayed: the page starts again with it.
    document.addEventListener('dragover', function(e) { e.preventDefault(); });
    document.addEventListener('drop', function(e) {
      e.preventDefault();
      var file = e.dataTransfer && e.dataTransfer.files[0];
      if (!file) return;
      file.text().then(function(text) {
        sessionStorage.setItem('marbloon-dropped', text);
        var params = new URLSearchParams(location.search);
        params.set('replay', 'dropped');
        location.search = params.toString();
      });
    });
  },

  // Only the rows that changed are copied into the page's picture and put on the canvas.
  marbloon_present__deps: ['$Marbloon'],
  marbloon_present: function(pixels, width, height, first, count) {
    if (!Marbloon.image) {
      var canvas = Marbloon.canvas();
      canvas.width = width;
      canvas.height = height;
      // A canvas that need not keep pace with the page's own painting costs the renderer and
      // the compositor half as much a picture; what it shows is the same.
      Marbloon.context = canvas.getContext('2d', {alpha: false, desynchronized: true});
      Marbloon.image = Marbloon.context.createImageData(width, height);
    }
    var begin = first * width * 4;
    var end = begin + count * width * 4;
    Marbloon.image.data.set(HEAPU8.subarray(pixels + begin, pixels + end), begin);
    Marbloon.context.putImageData(Marbloon.image, 0, 0, 0, first, width, count);
    Marbloon.rowsPut += count;
    if (Marbloon.afterPut) Marbloon.afterPut(first, count);
  },

  marbloon_presented__deps: ['$Marbloon'],
  marbloon_presented: function() {
    Marbloon.frames++;
    if (Marbloon.firstFrame === undefined) Marbloon.firstFrame = performance.now();
  },

  marbloon_canvas_box__deps: ['$Marbloon'],
  marbloon_canvas_box: function(box) {
    var rect = Marbloon.canvas().getBoundingClientRect();
    HEAPF64[(box >> 3)] = rect.left;
    HEAPF64[(box >> 3) + 1] = rect.top;
    HEAPF64[(box >> 3) + 2] = rect.width;
    HEAPF64[(box >> 3) + 3] = rect.height;
  },

  marbloon_cursor__deps: ['$Marbloon'],
  marbloon_cursor: function(shown) {
    Marbloon.canvas().style.cursor = shown ? 'default' : 'none';
  },

  marbloon_pointer_lock__deps: ['$Marbloon'],
  marbloon_pointer_lock: function(want) {
    Marbloon.wantLock = !!want;
    document.body.dataset.pointer = want ? 'captured' : 'free';
    if (Module['onPlay']) Module['onPlay'](!!want);
    if (want) {
      Marbloon.lock();
    } else {
      Marbloon.lockRetry = false;
      if (document.pointerLockElement === Marbloon.canvas()) document.exitPointerLock();
    }
  },

  marbloon_bell_init__deps: ['$Marbloon'],
  marbloon_bell_init: function(samples, count, rate) {
    var tone = new Float32Array(count);
    for (var i = 0; i < count; i++) tone[i] = HEAP16[(samples >> 1) + i] / 32768;
    Marbloon.tone = tone;
    Marbloon.toneRate = rate;
  },

  // The sound starts at the first bell after the player's first key or click; a browser that
  // refuses it leaves the bell silent.
  marbloon_bell__deps: ['$Marbloon'],
  marbloon_bell: function() {
    Marbloon.bells++;
    if (!Marbloon.tone) return;
    if (!Marbloon.audio) {
      if (!Marbloon.gestured) return;
      try {
        Marbloon.audio = new AudioContext();
      } catch (e) {
        Marbloon.tone = null;
        return;
      }
    }
    Marbloon.ringing++;
    if (!Marbloon.asleep && Marbloon.audio.state === 'running') return Marbloon.ring();
    // After a suspend still under way, too: the context takes them in order.
    Marbloon.asleep = false;
    Marbloon.audio.resume().then(Marbloon.ring, Marbloon.rung);
  },

  marbloon_wait__deps: ['$Marbloon'],
  marbloon_wait: function(milliseconds, eventsWake) {
    return Asyncify.handleSleep(function(wakeUp) {
      var done = false;
      var timer;
      function go() {
        if (done) return;
        done = true;
        clearTimeout(timer);
        Marbloon.waker = null;
        Marbloon.sleeping = false;
        wakeUp();
      }
      if (milliseconds >= 0) timer = setTimeout(go, milliseconds);
      Marbloon.waker = eventsWake ? go : null;
      Marbloon.sleeping = true;
    });
  },

  marbloon_wake__deps: ['$Marbloon'],
  marbloon_wake: function() {
    var go = Marbloon.waker;
    if (!go) return;
    Marbloon.waker = null;
    // As a task of its own: the game runs once the handler that is calling has returned.
    setTimeout(go, 0);
  },

  marbloon_page_flag: function(name) {
    return new URLSearchParams(location.search).has(UTF8ToString(name)) ? 1 : 0;
  },

  marbloon_page_recording__deps: ['$Marbloon', '$FS'],
  marbloon_page_recording: function(path) {
    var file = UTF8ToString(path);
    var url = new URLSearchParams(location.search).get('replay');
    if (url === null) return 0;
    return Asyncify.handleSleep(function(wakeUp) {
      var dropped = url === 'dropped' ? sessionStorage.getItem('marbloon-dropped') : null;
      var text = dropped !== null ? Promise.resolve(dropped) : fetch(url).then(function(response) {
        if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
        return response.text();
      });
      text.then(function(contents) {
        FS.writeFile(file, contents);
        wakeUp(1);
      }, function(error) {
        Marbloon.setState('failed', 'cannot fetch the recording ' + url + ': ' + error.message);
        wakeUp(-1);
      });
    });
  },

  marbloon_offer_recording__deps: ['$FS'],
  marbloon_offer_recording: function(path) {
    var file = UTF8ToString(path);
    var link = document.createElement('a');
    link.id = 'recording';
    link.textContent = 'Download the recording';
    link.download = 'marbloon-recording.txt';
    link.href = '#';
    // What has been written when the player asks: a recording stopped early replays that far.
    link.addEventListener('click', function() {
      if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
      link.href = URL.createObjectURL(new Blob([FS.readFile(file)], {type: 'text/plain'}));
    });
    var line = document.createElement('p');
    line.appendChild(link);
    document.body.appendChild(line);
  },

  marbloon_page_state__deps: ['$Marbloon'],
  marbloon_page_state: function(state, message) {
    Marbloon.setState(UTF8ToString(state), UTF8ToString(message));
  },

  // Buttons the settings panel holds for itself (while it waits for one to give a job, and
  // that one until it is let go) are none of the game's.
  marbloon_pads__deps: ['$Marbloon'],
  marbloon_pads: function(out, max) {
    if (!Marbloon.padsSeen || !navigator.getGamepads) return 0;
    Marbloon.padLooks++;
    var panel = Module['settingsPanel'];
    var taken = panel && panel.padTaken ? panel.padTaken : 0;
    var list = navigator.getGamepads() || [];
    var count = 0;
    // Each in its place in the browser's list, an empty place as a pad holding nothing.
    for (var place = 0; place < list.length && place < max; place++) {
      var pad = list[place];
      var at = (out >> 3) + place * 3;
      HEAPF64[at] = HEAPF64[at + 1] = HEAPF64[at + 2] = 0;
      if (!pad || !pad.connected) continue;
      var buttons = 0;
      for (var i = 0; i < pad.buttons.length && i < 32; i++) {
        if (pad.buttons[i].pressed) buttons |= 1 << i;
      }
      HEAPF64[at] = (buttons & ~taken) >>> 0;
      if (pad.axes.length > 1) {
        HEAPF64[at + 1] = pad.axes[0];
        HEAPF64[at + 2] = pad.axes[1];
      }
      count = place + 1;
    }
    return count;
  },

  marbloon_control_next: function() {
    var controls = Module['controls'];
    return controls && controls.queue.length ? controls.queue.shift() : -1;
  },

  marbloon_store_mount__deps: ['$Marbloon', '$FS', '$IDBFS'],
  marbloon_store_mount: function(folder) {
    var path = UTF8ToString(folder);
    return Asyncify.handleSleep(function(wakeUp) {
      FS.mkdir(path);
      function visitOnly() {
        Marbloon.note('This browser keeps no storage for this page: ' +
                      'best scores will not be kept after this visit.');
        wakeUp(4);
      }
      var database = null;
      try {
        database = window.indexedDB;
      } catch (e) {
      }
      if (!database) return visitOnly();
      try {
        FS.mount(IDBFS, {}, path);
      } catch (e) {
        return visitOnly();
      }
      // The database opened and its store there is enough: every open of the score file
      // brings the folder up to date from it first, under the tabs' lock, so reading it all
      // here too would only hold back the title.
      IDBFS.getDB(path, function(error, db) {
        if (!error && db) {
          try {
            db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
            return wakeUp(0);
          } catch (e) {
          }
        }
        FS.unmount(path);
        visitOnly();
      });
    });
  },

  marbloon_store_lock__deps: ['$Marbloon'],
  marbloon_store_lock: function(exclusive, timeoutMs) {
    return Asyncify.handleSleep(function(wakeUp) {
      // Without Web Locks there is no way to agree with other tabs; one tab is the usual case.
      if (!navigator.locks) return wakeUp(0);
      var abort = new AbortController();
      var timer = setTimeout(function() { abort.abort(); }, timeoutMs);
      var options = {mode: exclusive ? 'exclusive' : 'shared', signal: abort.signal};
      navigator.locks.request('marbloon.dat', options, function() {
        clearTimeout(timer);
        return new Promise(function(release) {
          Marbloon.release = release;
          wakeUp(0);
        });
      }).catch(function(error) {
        clearTimeout(timer);
        wakeUp(error && error.name === 'AbortError' ? 1 : 3);
      });
    });
  },

  marbloon_store_unlock__deps: ['$Marbloon'],
  marbloon_store_unlock: function() {
    var release = Marbloon.release;
    Marbloon.release = null;
    if (release) release();
  },

  marbloon_store_sync__deps: ['$Marbloon', '$FS'],
  marbloon_store_sync: function(populate) {
    return Asyncify.handleSleep(function(wakeUp) {
      FS.syncfs(!!populate, function(error) {
        if (!error) return wakeUp(0);
        var name = Marbloon.storeErrorName(error);
        Marbloon.lastStoreError = name;
        wakeUp(name === 'QuotaExceededError' ? 2 : 3);
      });
    });
  },

  // The store is written back once per flush, by marbloon_store_sync, which tells a full store
  // from a failed one. Emscripten's own fsync wrote it back a second time and, when that failed,
  // woke with a function for its result: a success to the caller, an abort with ASSERTIONS.
  fd_sync__deps: ['$SYSCALLS'],
  fd_sync: function(fd) {
    try {
      SYSCALLS.getStreamFromFD(fd);
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return e.errno;
    }
  },
});
