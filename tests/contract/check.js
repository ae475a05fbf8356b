// Checks recorded answers of the board against its OpenAPI description: each answer's path,
// method and status must be described, and its headers and body must match what is described.
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const DOCUMENT_ID = "https://marbloon.invalid/openapi.json";
const REQUEST_ID = /^[A-Za-z0-9._:-]{1,64}$/;

// The object a local "$ref" names in the document, followed until it is not a reference.
function resolve(document, node) {
  while (node && typeof node.$ref === "string") {
    node = node.$ref
      .replace(/^#\//, "")
      .split("/")
      .map((part) => part.replace(/~1/g, "/").replace(/~0/g, "~"))
      .reduce((at, part) => at?.[part], document);
  }
  return node;
}

function headerOf(answer, name) {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(answer.headers ?? {}))
    if (key.toLowerCase() === wanted) return value;
  return undefined;
}

export class Contract {
  constructor(document) {
    this.document = document;
    this.ajv = new Ajv2020({ strict: false, allErrors: true });
    addFormats(this.ajv);
    this.ajv.addSchema({ ...document, $id: DOCUMENT_ID });
    this.validators = new Map();
    this.paths = Object.keys(document.paths).map((template) => ({
      template,
      pattern: new RegExp(
        "^" + template.replace(/[.]/g, "\\.").replace(/\{[^}]+\}/g, "[^/]+") + "$",
      ),
    }));
  }

  // A validator for a schema of the document, made once: a reference into the document, or an
  // inline schema (which must then name nothing else of the document, or ajv says so).
  validator(schema) {
    const key = schema.$ref ?? JSON.stringify(schema);
    if (!this.validators.has(key)) {
      this.validators.set(
        key,
        this.ajv.compile(schema.$ref ? { $ref: DOCUMENT_ID + schema.$ref } : schema),
      );
    }
    return this.validators.get(key);
  }

  validate(schema, value) {
    const check = this.validator(schema);
    if (check(value)) return [];
    return check.errors.map(
      (e) => `${e.instancePath || "(body)"} ${e.message}${e.params?.additionalProperty ? `: "${e.params.additionalProperty}"` : ""}`,
    );
  }

  // What is wrong with one recorded answer; none when it keeps to the description.
  problems(answer) {
    const found = [];
    const id = headerOf(answer, "X-Request-Id");
    if (!id || !REQUEST_ID.test(id)) found.push(`no sane X-Request-Id (${id})`);

    const path = this.paths.find((p) => p.pattern.test(answer.path));
    if (!path) {
      // Not the API: the browser page's own files, or nothing at all, which is a JSON 404.
      if (answer.path === "/play" || answer.path.startsWith("/play/")) return found;
      if (answer.status !== 404) found.push(`an undescribed path answered ${answer.status}`);
      found.push(
        ...this.json(answer).flatMap((body) =>
          this.validate({ $ref: "#/components/schemas/Refusal" }, body),
        ),
      );
      return found;
    }
    const method = answer.method.toLowerCase();
    const operation = this.document.paths[path.template][method];
    if (!operation) return [...found, `${answer.method} is not described for ${path.template}`];
    const status = String(answer.status);
    const described =
      operation.responses[status] ?? operation.responses[status[0] + "XX"] ?? operation.responses.default;
    if (!described) return [...found, `status ${status} is not described for ${answer.method} ${path.template}`];
    const response = resolve(this.document, described);

    for (const [name, header] of Object.entries(response.headers ?? {})) {
      const value = headerOf(answer, name);
      const described = resolve(this.document, header);
      if (value === undefined) {
        if (described.required) found.push(`no ${name} header`);
        continue;
      }
      const typed = described.schema?.type === "integer" ? Number(value) : value;
      if (described.schema?.type === "integer" && !/^[0-9]+$/.test(value))
        found.push(`${name} is not a whole number: "${value}"`);
      else if (described.schema && !this.ajv.validate(described.schema, typed))
        found.push(`${name} "${value}" does not match its schema`);
    }

    const type = (headerOf(answer, "Content-Type") ?? "").split(";")[0].trim();
    if (!response.content) {
      if (answer.body) found.push(`status ${status} has a body where none is described`);
      return found;
    }
    const media = response.content[type];
    if (!media) {
      const types = Object.keys(response.content).join(", ");
      return [...found, `Content-Type "${type}" is not one described (${types})`];
    }
    if (type === "application/json") {
      let body;
      try {
        body = JSON.parse(answer.body);
      } catch {
        return [...found, "the body is not JSON"];
      }
      const schema = media.schema ?? {};
      found.push(...this.validate(schema, body));
    } else if (media.schema?.type === "string" && typeof answer.body !== "string") {
      found.push("the body is not text");
    }
    return found;
  }

  // The body as JSON when it is some, for an answer that has no described operation.
  json(answer) {
    try {
      return [JSON.parse(answer.body)];
    } catch {
      return [undefined];
    }
  }
}
