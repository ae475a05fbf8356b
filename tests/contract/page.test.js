// The browser page's board client (src/live/web/board.js) against the board's OpenAPI
// description: fed answers that keep to the description, it reads no field the description
// does not have, and it finds the fields it shows.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";
import { Contract } from "./check.js";

const documentPath = new URL("../../docs/openapi.json", import.meta.url);
const document = JSON.parse(readFileSync(documentPath, "utf8"));
const contract = new Contract(document);
const pagePath = new URL("../../src/live/web/board.js", import.meta.url);

// The object a local "$ref" names, followed until it is none.
function resolve(node) {
  while (node && typeof node.$ref === "string")
    node = node.$ref.replace(/^#\//, "").split("/").reduce((at, part) => at?.[part], document);
  return node;
}

function schema(name) {
  return resolve({ $ref: `#/components/schemas/${name}` });
}

// `value` as the page sees it: each field it reads of an object is noted, and one that the
// schema does not describe is a problem. What the page reads of an array is the array's own.
function watched(value, node, where, reads) {
  node = resolve(node);
  if (node?.allOf) node = { ...resolve(node.allOf[0]), ...node };
  if (Array.isArray(value)) {
    return new Proxy(value, {
      get(target, key, receiver) {
        const got = Reflect.get(target, key, receiver);
        if (typeof key === "string" && /^[0-9]+$/.test(key))
          return watched(got, node?.items, `${where}[${key}]`, reads);
        return got;
      },
    });
  }
  if (value === null || typeof value !== "object") return value;
  const properties = node?.properties ?? {};
  return new Proxy(value, {
    get(target, key, receiver) {
      const got = Reflect.get(target, key, receiver);
      if (typeof key !== "string" || key in Object.prototype) return got;
      reads.push({ field: `${where}.${key}`, described: key in properties });
      return watched(got, properties[key], `${where}.${key}`, reads);
    },
  });
}

// The page's board object, loaded as Emscripten's library would take it, with what it says
// and draws kept here instead of on a page.
function loadPage() {
  const library = {};
  const said = [];
  const cells = [];
  const element = () => ({ dataset: {}, textContent: "", set colSpan(n) {}, className: "" });
  const context = vm.createContext({
    LibraryManager: { library },
    mergeInto: (into, added) => Object.assign(into, added),
    location: { protocol: "http:", origin: "http://page.invalid", pathname: "/play/" },
    URL,
    URLSearchParams,
    setTimeout: () => 0,
    clearTimeout: () => {},
  });
  vm.runInContext(readFileSync(pagePath, "utf8"), context, { filename: pagePath.pathname });
  const board = library.$MarbloonBoard;
  context.MarbloonBoard = board;
  board.base = "http://board.invalid/";
  board.say = (line) => said.push(line);
  board.refresh = () => {};
  board.element = (tag, text) => {
    cells.push(text);
    return element();
  };
  board.tables = { timed: element(), shot: element() };
  return { board, said, cells };
}

// Answers that keep to the description, as the board sends them.
const examples = {
  Ticket: {
    ticket: "0123456789abcdef",
    secret: "00112233445566778899aabbccddeeff",
    player: "Ann",
    start_tick: 786520,
    expires_at: "2026-05-01T16:00:00Z",
  },
  Accepted: {
    accepted: [
      { run: 7, game: "timed", score: 2050, rank_today: 1, rank_all: 3 },
      { run: 8, game: "shot", score: 3000, rank_today: 2, rank_all: 12 },
    ],
  },
  Board: {
    game: "timed",
    entries: [
      { rank: 1, name: "Ann", score: 2050, when: "2026-05-01T12:00:00Z", run: 7 },
      { rank: 2, name: "Bo", score: 1800, when: "2026-05-01T12:05:00Z", run: 9 },
    ],
  },
  Refusal: { error: "too-soon", reason: "the run was sent sooner after its ticket than its play takes" },
  RunSlowDown: { error: "busy", reason: "the board is replaying as many runs as it takes" },
};

// What the page does with each answer: what it must show of it.
const uses = [
  {
    name: "a ticket",
    schema: "Ticket",
    use: (page, body) => page.board.ticket({ status: 201, body }),
    shows: (page, got) => {
      assert.deepEqual({ ...got }, { id: "0123456789abcdef", start: 786520, player: "Ann",
                                     secret: "00112233445566778899aabbccddeeff" });
    },
  },
  {
    name: "an accepted run",
    schema: "Accepted",
    use: (page, body) => page.board.answered({ status: 201, body }, {}),
    shows: (page) => {
      assert.equal(page.said.length, 1);
      assert.match(page.said[0], /Timed game 2050: 1st today, 3rd of all time/);
      assert.match(page.said[0], /Shot game 3000: 2nd today, 12th of all time/);
    },
  },
  {
    name: "a board",
    schema: "Board",
    use: (page, body) => page.board.draw("timed", body.entries, ""),
    shows: (page) => {
      for (const cell of ["1", "Ann", "2050", "2", "Bo", "1800"]) assert.ok(page.cells.includes(cell), cell);
    },
  },
  {
    name: "a refused run",
    schema: "Refusal",
    use: (page, body) => page.board.answered({ status: 422, body }, {}),
    shows: (page) => assert.match(page.said[0], /sooner after its ticket than its play takes/),
  },
  {
    name: "a busy board",
    schema: "RunSlowDown",
    use: (page, body) => page.board.answered({ status: 429, body, retryAfter: 2 }, {}),
    shows: (page) => assert.match(page.said[0], /busy/),
  },
];

test("the examples keep to the description", () => {
  for (const [name, body] of Object.entries(examples))
    assert.deepEqual(contract.validate({ $ref: `#/components/schemas/${name}` }, body), [], name);
});

test("the page reads only described fields, and shows what it is sent", () => {
  for (const { name, schema: kind, use, shows } of uses) {
    const page = loadPage();
    const reads = [];
    const got = use(page, watched(structuredClone(examples[kind]), schema(kind), "body", reads));
    const undescribed = reads.filter((r) => !r.described).map((r) => r.field);
    assert.deepEqual(undescribed, [], `${name}: the page reads fields the description lacks`);
    assert.ok(reads.length > 0, `${name}: the page read nothing of the answer`);
    shows(page, got);
  }
});

// The check must see a page that reads a renamed field.
test("a field the page reads under another name is caught", () => {
  const reads = [];
  const body = watched(structuredClone(examples.Accepted), schema("Accepted"), "body", reads);
  assert.equal(body.accepted[0].rankToday, undefined);
  assert.deepEqual(reads.filter((r) => !r.described).map((r) => r.field), ["body.accepted[0].rankToday"]);
});
