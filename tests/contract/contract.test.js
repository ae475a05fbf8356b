// Every answer the board's tests got (MARBLOON_CONTRACT_LOG, one JSON line each) against the
// board's OpenAPI description; and the check itself, shown a renamed field, must see it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { Contract } from "./check.js";

const documentPath = new URL("../../docs/openapi.json", import.meta.url);
const contract = new Contract(JSON.parse(readFileSync(documentPath, "utf8")));

function recorded() {
  const file = process.env.MARBLOON_CONTRACT_LOG;
  assert.ok(file, "MARBLOON_CONTRACT_LOG names no file of recorded answers (tests/contract/run)");
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((line) => line.length > 0)
    .map((line) => JSON.parse(line));
}

test("every answer the board's tests got keeps to the description", () => {
  const answers = recorded();
  // The board's tests reach every route; fewer answers means the recording did not happen.
  const described = new Set(answers.map((a) => `${a.method} ${a.path.replace(/\/[0-9]+$/, "/{n}")}`));
  for (const route of ["POST /api/v1/tickets", "POST /api/v1/runs", "GET /api/v1/runs/{n}",
    "GET /api/v1/boards/timed", "GET /api/v1/health", "GET /healthz", "GET /readyz",
    "GET /metrics", "GET /api/v1/openapi.json"])
    assert.ok(described.has(route), `no answer recorded for ${route}`);
  const wrong = answers
    .map((answer) => ({ answer, problems: contract.problems(answer) }))
    .filter((a) => a.problems.length > 0)
    .map((a) => `${a.answer.method} ${a.answer.path} ${a.answer.status}: ${a.problems.join("; ")}`);
  assert.deepEqual(wrong, []);
});

test("a renamed field, a missing header or an undescribed status is caught", () => {
  const answers = recorded();
  const accepted = answers.find((a) => a.method === "POST" && a.path === "/api/v1/runs" && a.status === 201);
  const board = answers.find((a) => a.path === "/api/v1/boards/timed" && a.status === 200);
  const slowed = answers.find((a) => a.status === 429);
  assert.ok(accepted && board && slowed, "the recording lacks an accepted run, a board or a 429");
  const cases = [
    ["rank_today renamed", accepted, (a) => (a.body = a.body.replace('"rank_today"', '"rankToday"'))],
    ["an entry's name renamed", board, (a) => (a.body = a.body.replace('"name"', '"player"'))],
    ["a refusal's reason renamed", slowed, (a) => (a.body = a.body.replace('"reason"', '"message"'))],
    ["no Retry-After", slowed, (a) => delete a.headers["Retry-After"]],
    ["no request id", board, (a) => delete a.headers["X-Request-Id"]],
    ["a status no one described", board, (a) => (a.status = 418)],
  ];
  for (const [name, original, change] of cases) {
    const answer = structuredClone(original);
    change(answer);
    assert.notDeepEqual(contract.problems(answer), [], name);
    assert.deepEqual(contract.problems(original), [], `${name}: the answer as it came`);
  }
});
