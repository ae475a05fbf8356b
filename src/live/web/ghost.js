// The page's ghost: ?ghost=best races the best run of the board of ?board (today's of each
// kind, else of all time), ?ghost=URL a run on a board. Each run is fetched once and kept in
// the page's store; the game replays it and says after every pass where its gun stands, which
// is drawn over the canvas after the game's picture, and its score and name beside it.
mergeInto(LibraryManager.library, {
  $MarbloonGhost: {
    kept: 'marbloon-ghost-run:',
    colour: '#30ffd0',
    boxes: [],  // what is drawn over the picture now, in screen pixels
    line: null,
    caption: null,
    shown: 0,  // passes drawn: what the tests wait for

    say: function(text) {
      var Ghost = MarbloonGhost;
      if (!Ghost.line) {
        Ghost.line = document.createElement('p');
        Ghost.line.id = 'ghost';
        var canvas = document.getElementById('canvas');
        canvas.parentNode.insertBefore(Ghost.line, canvas.nextSibling);
      }
      Ghost.line.textContent = text;
    },

    // A run's recording, from the store when it was fetched before: a run never changes.
    run: function(base, run) {
      var key = MarbloonGhost.kept + base.href + run;
      var kept = null;
      try { kept = localStorage.getItem(key); } catch (e) {}
      if (kept !== null) return Promise.resolve(kept);
      return fetch(new URL('api/v1/runs/' + run, base)).then(function(response) {
        if (!response.ok) throw new Error('the board has no run ' + run);
        return response.text();
      }).then(function(text) {
        try { localStorage.setItem(key, text); } catch (e) {}  // fetched again next time
        return text;
      });
    },

    best: function(base, kind) {
      var one = function(period) {
        return fetch(new URL('api/v1/boards/' + kind + '?period=' + period + '&limit=1', base))
            .then(function(response) {
              if (!response.ok) throw new Error('the board answered ' + response.status);
              return response.json();
            }).then(function(board) { return (board.entries || [])[0] || null; });
      };
      return one('day').then(function(entry) { return entry || one('all'); });
    },

    // Puts the old boxes' pixels back from the picture, then draws the new ones: blended over
    // the picture's own pixels, never over a box drawn before. Each box goes back as a patch of
    // its own size: a put of the whole picture, even with a dirty rectangle, costs the browser
    // the whole picture.
    draw: function(boxes) {
      var context = Marbloon.context;
      if (!context) return;
      var width = Marbloon.image.width;
      var picture = Marbloon.image.data;
      MarbloonGhost.boxes.forEach(function(b) {
        var patch = context.createImageData(b[2], b[3]);
        for (var row = 0; row < b[3]; row++) {
          var from = ((b[1] + row) * width + b[0]) * 4;
          patch.data.set(picture.subarray(from, from + b[2] * 4), row * b[2] * 4);
        }
        context.putImageData(patch, b[0], b[1]);
      });
      MarbloonGhost.boxes = boxes;
      MarbloonGhost.paint();
    },

    paint: function() {
      var context = Marbloon.context;
      context.save();
      context.globalAlpha = 0.5;
      context.strokeStyle = context.fillStyle = MarbloonGhost.colour;
      MarbloonGhost.boxes.forEach(function(b) {
        if (b[4]) {
          context.fillRect(b[0], b[1], b[2], b[3]);
        } else {
          context.strokeRect(b[0] + 0.5, b[1] + 0.5, b[2] - 1, b[3] - 1);
        }
      });
      context.restore();
    },
  },

  // Writes each run to race into `prefix`N.txt and lists them in `prefix`list, a line each:
  // "N KIND SCORE NAME" (KIND "-": its best game of each kind). 0: no ghost asked for, -1: none
  // to be had (the page says why; the game plays without one).
  marbloon_page_ghost__deps: ['$MarbloonGhost', '$MarbloonBoard', '$FS'],
  marbloon_page_ghost: function(prefixPointer) {
    var prefix = UTF8ToString(prefixPointer);
    var params = new URLSearchParams(location.search);
    var asked = params.get('ghost');
    if (asked === null) {
      try { asked = localStorage.getItem('marbloon-ghost'); } catch (e) {}
    }
    if (!asked) return 0;
    var Ghost = MarbloonGhost;
    Module['marbloonGhost'] = Ghost;
    return Asyncify.handleSleep(function(wakeUp) {
      var runs;
      if (asked === 'best') {
        var board = params.get('board');
        if (!board) {
          Ghost.say('No ghost: the board\'s best needs ?board=host:port.');
          return wakeUp(-1);
        }
        var base = MarbloonBoard.address(board);
        runs = Promise.all(['timed', 'shot'].map(function(kind) {
          return Ghost.best(base, kind).then(function(entry) {
            if (!entry) return null;
            return Ghost.run(base, entry.run).then(function(text) {
              return {text: text, kind: kind, score: entry.score, name: entry.name};
            });
          });
        }));
      } else {
        var match = /^(https?:\/\/.*\/)api\/v1\/runs\/(\d{1,18})$/.exec(asked);
        if (!match) {
          Ghost.say('No ghost: ?ghost is best or a run\'s address on a board.');
          return wakeUp(-1);
        }
        runs = Ghost.run(new URL(match[1]), match[2]).then(function(text) {
          return [{text: text, kind: '-', score: 0, name: 'run ' + match[2]}];
        });
      }
      runs.then(function(found) {
        var list = '';
        found.filter(Boolean).forEach(function(run, n) {
          FS.writeFile(prefix + n + '.txt', run.text);
          list += n + ' ' + run.kind + ' ' + run.score + ' ' + run.name + '\n';
        });
        if (!list) {
          Ghost.say('No ghost: the board has no run to race yet.');
          return wakeUp(-1);
        }
        FS.writeFile(prefix + 'list', list);
        wakeUp(list.split('\n').length - 1);
      }, function(error) {
        Ghost.say('No ghost: ' + error.message + '.');
        wakeUp(-1);
      });
    });
  },

  // The ghost after a pass: its gun's outline and its bullet over the playfield (shown 0:
  // nothing), and its score and name beside the canvas.
  marbloon_ghost_show__deps: ['$MarbloonGhost', '$Marbloon'],
  marbloon_ghost_show: function(shown, gun, bullet, bulletX, bulletY, caption) {
    var Ghost = MarbloonGhost;
    var boxes = [];
    var inside = function(x, y, w, h, filled) {
      // The playfield: inside the side boxes, under the status bar, above the bottom box.
      var left = Math.max(x, 21), right = Math.min(x + w, 615);
      var top = Math.max(y, 36), bottom = Math.min(y + h, 340);
      if (left < right && top < bottom) boxes.push([left, top, right - left, bottom - top, filled]);
    };
    if (shown) {
      inside(gun + 5, 299, 15, 8, false);
      if (bullet) inside(bulletX, bulletY + 1, 7, 5, true);
    }
    // A ghost standing still is left as it stands.
    if (JSON.stringify(boxes) !== JSON.stringify(Ghost.boxes)) Ghost.draw(boxes);
    if (!Ghost.afterPut) {
      // A picture put over the boxes' rows covers them: they are drawn again on top.
      Ghost.afterPut = true;
      Marbloon.afterPut = function(first, count) {
        if (Ghost.boxes.some(function(b) { return b[1] < first + count && first < b[1] + b[3]; }))
          Ghost.draw(Ghost.boxes);
      };
    }
    // The line beside the canvas changes a few times a second at most: the page is laid out
    // again only then.
    var text = UTF8ToString(caption);
    if (text !== Ghost.caption) {
      Ghost.caption = text;
      Ghost.say(text);
    }
    Ghost.shown++;
  },
});
