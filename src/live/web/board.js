// The page as a board's client: ?board=URL&player=NAME takes a ticket before the game starts,
// sends the recording after every game, and shows both boards beside the picture, each entry
// a link that replays its run here. Only the ticket is waited for, and not for long: play
// never waits on the board, and whatever goes wrong is said in one line and changes nothing
// in the game.
mergeInto(LibraryManager.library, {
  $MarbloonBoard: {
    base: null,  // the board's address, a URL ending in "/"
    given: '',  // ?board as it was written, for the replay links
    player: '',
    // The secret of the ticket being played for: only this page holds it (and the page's own
    // store, beside a run kept for the board), and each run it sends proves it; the
    // recordings, which anyone may read, never carry it.
    secret: '',
    ticketId: '',
    line: null,
    tables: {},
    sending: false,
    // The newest run of each ticket the board has not answered, by ticket, and the tickets in
    // the order their runs came: a ticket's newest run holds all its games so far.
    pending: {},
    order: [],
    resting: false,  // the board asked for a pause, or cannot be reached: no send until later
    unreachable: false,
    retryTimer: null,
    restoring: false,
    fresh: null,  // a new ticket, once the last one expired, until the program takes it
    renewed: 0,
    sent: 0,  // sends answered or failed, and boards drawn: what the tests wait for
    drawn: 0,
    ticketSeconds: 5,
    sendSeconds: 20,
    readSeconds: 10,
    retrySeconds: 30,

    // "host:port" alone is taken as on the page's own scheme.
    address: function(text) {
      if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(text) && text.charAt(0) !== '/') {
        text = location.protocol + '//' + text;
      }
      var url = new URL(text, location.href);
      if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('not http');
      if (!url.pathname.endsWith('/')) url.pathname += '/';
      url.search = '';
      url.hash = '';
      return url;
    },

    where: function() {
      var base = MarbloonBoard.base;
      return 'The board at ' + (base.origin === location.origin ? 'this site' : base.host);
    },

    say: function(text) {
      if (MarbloonBoard.line) MarbloonBoard.line.textContent = text;
    },

    element: function(tag, text, parent) {
      var node = document.createElement(tag);
      if (text) node.textContent = text;
      if (parent) parent.appendChild(node);
      return node;
    },

    // A GET form that opens the page again for a board, keeping the page's other options.
    form: function(parent, withBoard) {
      var el = MarbloonBoard.element;
      var form = el('form', '', parent);
      form.id = 'board-form';
      var params = new URLSearchParams(location.search);
      params.forEach(function(value, name) {
        if (name === 'board' || name === 'player' || name === 'replay') return;
        var kept = el('input', '', form);
        kept.type = 'hidden';
        kept.name = name;
        kept.value = value;
      });
      function field(label, name, value, size) {
        var wrap = el('label', label + ' ', form);
        var input = el('input', '', wrap);
        input.name = name;
        input.value = value || '';
        input.required = true;
        input.size = size;
        return input;
      }
      if (withBoard) {
        field('Board', 'board', params.get('board'), 18).placeholder = 'host:port';
      } else {
        var board = el('input', '', form);
        board.type = 'hidden';
        board.name = 'board';
        board.value = MarbloonBoard.given;
      }
      // The names the board takes: what the game's name prompt takes as typed.
      var name = field('Name', 'player', params.get('player'), 10);
      name.maxLength = 10;
      // Printable ASCII but a comma or a quote, with no blank at either end.
      name.pattern = '[\\x21\\x23-\\x2B\\x2D-\\x7E](?:[\\x20\\x21\\x23-\\x2B\\x2D-\\x7E]{0,8}' +
                     '[\\x21\\x23-\\x2B\\x2D-\\x7E])?';
      name.title = '1 to 10 letters, digits or signs, without a comma or a quote';
      el('button', withBoard ? 'Play for it' : 'Play for the board', form);
      return form;
    },

    setUp: function(board) {
      var el = MarbloonBoard.element;
      var aside = document.getElementById('boards');
      if (!aside) return;
      var problem = '';
      if (board) {
        try {
          MarbloonBoard.base = MarbloonBoard.address(board);
          MarbloonBoard.given = board;
        } catch (e) {
          problem = 'The board "' + board + '" is no web address.';
        }
      }
      if (!MarbloonBoard.base) {
        // Only a way to name one, folded away under the picture.
        var details = el('details', '', document.body);
        details.id = 'board-choice';
        el('summary', 'Play for a board', details);
        var inside = el('div', '', details);
        if (problem) el('p', problem, inside);
        MarbloonBoard.form(inside, true);
        if (problem) details.open = true;
        return;
      }
      document.body.classList.add('board');
      aside.hidden = false;
      MarbloonBoard.line = el('p', '', aside);
      MarbloonBoard.line.id = 'board-line';
      MarbloonBoard.line.setAttribute('role', 'status');
      [['timed', 'Timed game'], ['shot', 'Shot game']].forEach(function(game) {
        var section = el('section', '', aside);
        section.dataset.game = game[0];
        el('h2', game[1] + ', today', section);
        MarbloonBoard.tables[game[0]] = el('table', '', section);
      });
      MarbloonBoard.form(aside, false);
    },

    // Answers as {status, body}: body is the JSON, or null. A failure is {kind: 'timeout'} or
    // {kind: 'network'}.
    request: function(path, init, seconds) {
      init = init || {};
      if (typeof AbortSignal !== 'undefined' && AbortSignal.timeout) {
        init.signal = AbortSignal.timeout(seconds * 1000);
      }
      init.cache = 'no-store';
      return fetch(new URL(path, MarbloonBoard.base), init).then(function(response) {
        return response.text().then(function(text) {
          var body = null;
          try {
            body = JSON.parse(text);
          } catch (e) {
          }
          return {status: response.status, body: body,
                  retryAfter: Number(response.headers.get('Retry-After'))};
        });
      }).catch(function(error) {
        var late = error && (error.name === 'TimeoutError' || error.name === 'AbortError');
        throw {kind: late ? 'timeout' : 'network', seconds: seconds};
      });
    },

    reason: function(answer) {
      var body = answer.body;
      return body && typeof body.reason === 'string' ? body.reason : null;
    },

    otherVersion: function(answer) {
      return MarbloonBoard.where() + ' answers in another version of its API (HTTP ' +
             answer.status + '); this page speaks version 1';
    },

    // What went wrong on the way, in the player's words. A board that refuses this page's
    // origin looks like one that cannot be reached: its public health check tells them apart.
    trouble: function(failure, what) {
      var where = MarbloonBoard.where();
      if (failure.kind === 'timeout') {
        return Promise.resolve(where + ' did not answer within ' + failure.seconds + ' seconds');
      }
      var down = where + ' cannot be reached';
      return MarbloonBoard.request('api/v1/health', {}, MarbloonBoard.ticketSeconds)
          .then(function(answer) {
            if (answer.status === 200) {
              return where + ' takes no ' + what + ' from pages at ' + location.origin +
                     ' (its operator can allow them with --allow-origin)';
            }
            if (answer.status === 404) return MarbloonBoard.otherVersion(answer);
            return down;
          }, function() { return down; });
    },

    ordinal: function(n) {
      var tens = n % 100, ones = n % 10;
      var suffix = tens >= 11 && tens <= 13 ? 'th' :
                   ones === 1 ? 'st' : ones === 2 ? 'nd' : ones === 3 ? 'rd' : 'th';
      return n + suffix;
    },

    placing: function(game) {
      var name = game.game === 'shot' ? 'Shot game' : 'Timed game';
      return name + ' ' + game.score + ': ' + MarbloonBoard.ordinal(game.rank_today) +
             ' today, ' + MarbloonBoard.ordinal(game.rank_all) + ' of all time';
    },

    replayLink: function(run) {
      var params = new URLSearchParams();
      params.set('replay', new URL('api/v1/runs/' + run, MarbloonBoard.base).href);
      params.set('board', MarbloonBoard.given);
      return location.pathname + '?' + params.toString();
    },

    draw: function(game, entries, problem) {
      var el = MarbloonBoard.element;
      var table = MarbloonBoard.tables[game];
      table.textContent = '';
      if (problem || entries.length === 0) {
        el('td', problem || 'No game yet today.', el('tr', '', table)).colSpan = 4;
      }
      (entries || []).forEach(function(entry) {
        var row = el('tr', '', table);
        el('td', String(entry.rank), row).className = 'rank';
        el('td', String(entry.name), row).className = 'name';
        el('td', String(entry.score), row).className = 'score';
        var watch = el('a', 'watch', el('td', '', row));
        if (Number.isInteger(entry.run)) watch.href = MarbloonBoard.replayLink(entry.run);
        watch.title = 'Replay this run here';
      });
      MarbloonBoard.drawn++;
    },

    refresh: function() {
      ['timed', 'shot'].forEach(function(game) {
        MarbloonBoard.request('api/v1/boards/' + game + '?period=day&limit=10', {},
                              MarbloonBoard.readSeconds).then(function(answer) {
          var body = answer.body;
          if (answer.status !== 200 || !body || !Array.isArray(body.entries)) {
            return MarbloonBoard.draw(game, null, 'The board cannot be read just now.');
          }
          MarbloonBoard.draw(game, body.entries, '');
        }, function() { MarbloonBoard.draw(game, null, 'The board cannot be reached.'); });
      });
    },

    // The board's answer to `run`; whether it is the last word on it.
    answered: function(answer, run) {
      var Board = MarbloonBoard;
      var body = answer.body;
      // Busy with as many of this address's runs as it takes at once: the same run in a
      // moment, a few times, unless a newer one comes meanwhile.
      if (answer.status === 429 && body && body.error === 'busy' && (run.tries || 0) < 3) {
        var seconds = Math.min(answer.retryAfter > 0 ? answer.retryAfter : 2, 30);
        run.tries = (run.tries || 0) + 1;
        Board.say('The board is busy: the game goes again in ' + seconds + ' s.');
        Board.rest(seconds);
        return false;
      }
      // A run kept from an earlier visit may have gone out as that page closed.
      if (run.restored && answer.status === 409 && body && body.error === 'already-accepted') {
        Board.say('Kept from an earlier visit: the game is on the board already.');
        Board.refresh();
        return true;
      }
      if (answer.status === 201 && body && Array.isArray(body.accepted)) {
        Board.say((run.restored ? 'Kept from an earlier visit: ' : '') +
                  body.accepted.map(Board.placing).join('; ') + '.');
        Board.refresh();
        return true;
      }
      var reason = Board.reason(answer);
      if (!reason) {
        Board.say(Board.otherVersion(answer) + '.');
      } else if (body.error === 'ticket-expired' && run.ticket === Board.ticketId) {
        Board.renew();
      } else if (body.error === 'ticket-expired') {
        Board.say('A game kept in this browser came after its ticket had expired: the board ' +
                  'did not take it.');
      } else {
        Board.say('The board refused the game: ' + reason + '.');
      }
      return true;
    },

    // A new ticket for the next game: the program starts anew for it once back at the title.
    renew: function() {
      var Board = MarbloonBoard;
      Board.say('The ticket has expired (a ticket is good for four hours): taking a new one...');
      var request = {method: 'POST', headers: {'Content-Type': 'application/json'},
                     body: JSON.stringify(Board.ticketRequest(Board.player))};
      return Board.request('api/v1/tickets', request, Board.sendSeconds).then(function(answer) {
        var ticket = Board.ticket(answer);
        if (ticket) {
          Board.fresh = ticket;
          return Board.say('The ticket had expired (a ticket is good for four hours): the ' +
                           'next game plays for a new one.');
        }
        var reason = Board.reason(answer);
        Board.say((reason ? 'The board gave no new ticket: ' + reason :
                            Board.otherVersion(answer)) + '. Reload the page to try again.');
      }, function(failure) {
        return Board.trouble(failure, 'tickets').then(function(why) {
          Board.say('The ticket has expired, and ' + why.charAt(0).toLowerCase() + why.slice(1) +
                    ': reload the page to try again.');
        });
      });
    },

    // The player key that keeps this page's names on the board its player's: made with the
    // first ticket and kept in the page's store (none where the browser keeps nothing).
    playerKey: function() {
      var stored = '';
      try {
        stored = window.localStorage.getItem('marbloon-board-key') || '';
        if (!/^[0-9a-f]{32}$/.test(stored)) {
          var bytes = new Uint8Array(16);
          crypto.getRandomValues(bytes);
          stored = Array.prototype.map.call(bytes, function(b) {
            return (b < 16 ? '0' : '') + b.toString(16);
          }).join('');
          window.localStorage.setItem('marbloon-board-key', stored);
        }
      } catch (e) {
        return '';
      }
      return stored;
    },

    ticketRequest: function(player) {
      var key = MarbloonBoard.playerKey();
      return key ? {player: player, key: key} : {player: player};
    },

    // The ticket in a board's answer, or null.
    ticket: function(answer) {
      var body = answer.body;
      if (answer.status !== 201 || !body || !/^[0-9a-f]{1,64}$/.test(body.ticket) ||
          !/^[0-9a-f]{1,128}$/.test(body.secret) || !Number.isInteger(body.start_tick) ||
          body.start_tick < 0 || body.start_tick >= 1573040) {
        return null;
      }
      return {id: body.ticket, start: body.start_tick, player: String(body.player),
              secret: body.secret};
    },

    post: function(run) {
      var Board = MarbloonBoard;
      var request = {method: 'POST', body: run.text,
                     headers: {'Content-Type': 'text/plain',
                               'Authorization': 'Bearer ' + run.secret}};
      Board.request('api/v1/runs', request, Board.sendSeconds)
          .then(function(answer) { if (Board.answered(answer, run)) Board.settle(run); },
                function(failure) {
            // Kept, for when the board can be reached again.
            Board.rest(Board.retrySeconds);
            Board.unreachable = true;
            return Board.trouble(failure, 'games').then(function(why) {
              Board.say(why + ': the game is kept in this browser and goes to the board once ' +
                        'it can be reached.');
            });
          })
          .then(function() {
            Board.sent++;
            Board.sending = false;
            Board.next();
          });
    },

    // The board has had its word on `run`: it goes from the queue, and from the store unless
    // a newer run of its ticket came meanwhile.
    settle: function(run) {
      var Board = MarbloonBoard;
      if (Board.pending[run.ticket] !== run) return;
      delete Board.pending[run.ticket];
      Board.order.splice(Board.order.indexOf(run.ticket), 1);
      Board.stored(function(runs) { runs.delete(Board.storeKey(run)); });
    },

    // No send for `seconds`, or until the browser says it is online again.
    rest: function(seconds) {
      var Board = MarbloonBoard;
      Board.resting = true;
      clearTimeout(Board.retryTimer);
      Board.retryTimer = setTimeout(Board.wakeUp, seconds * 1000);
    },

    wakeUp: function() {
      var Board = MarbloonBoard;
      clearTimeout(Board.retryTimer);
      Board.retryTimer = null;
      Board.resting = Board.unreachable = false;
      Board.next();
    },

    // One send at a time: the board wants each for a ticket to go on from the one before.
    next: function() {
      var Board = MarbloonBoard;
      if (Board.sending || Board.resting || Board.order.length === 0) return;
      Board.sending = true;
      Board.post(Board.pending[Board.order[0]]);
    },

    // A recording goes with the ticket it was made for and that ticket's secret, kept in the
    // page's store until the board has answered, so that neither a lost network nor a closed
    // page loses the game.
    queue: function(run, keep) {
      var Board = MarbloonBoard;
      if (keep) Board.stored(function(runs) { runs.put(run, Board.storeKey(run)); });
      if (!(run.ticket in Board.pending)) Board.order.push(run.ticket);
      Board.pending[run.ticket] = run;
      // A new game is the player's: a board that could not be reached is tried again at once.
      if (keep && Board.unreachable) Board.wakeUp();
      Board.next();
    },

    // The store of runs for the board (IndexedDB): `use` gets its object store in a
    // read-write transaction. A browser that keeps none keeps the runs for the visit alone.
    stored: function(use) {
      var database = null;
      try {
        database = window.indexedDB;
      } catch (e) {
      }
      if (!database) return;
      try {
        var open = database.open('marbloon-board', 1);
        open.onupgradeneeded = function() { open.result.createObjectStore('runs'); };
        open.onsuccess = function() {
          var db = open.result;
          try {
            var transaction = db.transaction('runs', 'readwrite');
            transaction.oncomplete = transaction.onabort = function() { db.close(); };
            use(transaction.objectStore('runs'));
          } catch (e) {
            db.close();
          }
        };
      } catch (e) {
      }
    },

    storeKey: function(run) { return run.board + ' ' + run.ticket; },

    // Runs an earlier visit kept for this board, sent before this visit's own.
    restore: function() {
      var Board = MarbloonBoard;
      var board = Board.base.href;
      Board.stored(function(runs) {
        var all = runs.getAll();
        all.onsuccess = function() {
          all.result.forEach(function(run) {
            if (run && run.board === board && typeof run.text === 'string' &&
                typeof run.secret === 'string' && !(run.ticket in Board.pending)) {
              run.restored = true;
              Board.queue(run, false);
            }
          });
        };
      });
    },
  },

  marbloon_board_start__deps: ['$MarbloonBoard'],
  marbloon_board_start: function(wantTicket, id, size, start) {
    var Board = MarbloonBoard;
    var params = new URLSearchParams(location.search);
    // Called again when the wait for the ticket is over (Asyncify): the page is set up once.
    if (!Module['marbloonBoard']) {
      Module['marbloonBoard'] = Board;
      Board.setUp(params.get('board'));
      if (Board.base) {
        Board.refresh();
        window.addEventListener('online', Board.wakeUp);
      }
    }
    if (!Board.base) return 0;
    // Once this visit's ticket is had or not, so that its line is said first.
    var restore = function() {
      if (!Board.restoring) Board.restore();
      Board.restoring = true;
    };
    var player = params.get('player');
    if (!wantTicket) {
      Board.say('Watching a run of the board.');
      restore();
      return 0;
    }
    if (!player) {
      Board.say('Give your name to play for the board.');
      restore();
      return 0;
    }
    return Asyncify.handleSleep(function(wakeUp) {
      Board.say('Taking a ticket from the board...');
      var request = {method: 'POST', headers: {'Content-Type': 'application/json'},
                     body: JSON.stringify(Board.ticketRequest(player))};
      Board.request('api/v1/tickets', request, Board.ticketSeconds).then(function(answer) {
        var ticket = Board.ticket(answer);
        if (ticket) {
          stringToUTF8(ticket.id, id, size);
          HEAPU32[start >> 2] = ticket.start;
          Board.player = ticket.player;
          Board.secret = ticket.secret;
          Board.ticketId = ticket.id;
          Board.say('Playing for the board as ' + Board.player + ': each game you finish ' +
                    'is sent to it.');
          restore();
          return wakeUp(1);
        }
        var reason = Board.reason(answer);
        Board.say((reason ? 'The board gave no ticket: ' + reason : Board.otherVersion(answer)) +
                  '. Playing without the board.');
        restore();
        wakeUp(-1);
      }, function(failure) {
        Board.trouble(failure, 'tickets').then(function(why) {
          Board.say(why + ': playing without it. Reload the page to try again.');
          restore();
          wakeUp(-1);
        });
      });
    });
  },

  marbloon_board_next__deps: ['$MarbloonBoard'],
  marbloon_board_next: function(id, size, start) {
    var ticket = MarbloonBoard.fresh;
    if (!ticket) return 0;
    MarbloonBoard.fresh = null;
    MarbloonBoard.renewed++;
    MarbloonBoard.secret = ticket.secret;
    MarbloonBoard.ticketId = ticket.id;
    stringToUTF8(ticket.id, id, size);
    HEAPU32[start >> 2] = ticket.start;
    return 1;
  },

  marbloon_board_send__deps: ['$MarbloonBoard', '$FS'],
  marbloon_board_send: function(path) {
    var Board = MarbloonBoard;
    Board.queue({board: Board.base.href, ticket: Board.ticketId, secret: Board.secret,
                 text: FS.readFile(UTF8ToString(path), {encoding: 'utf8'})}, true);
  },
});
