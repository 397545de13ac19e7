// The Kubernetes manifests, checked offline: every object against the Kubernetes API schemas
// (kubernetes-models' validators, generated from the API's OpenAPI document), unknown fields
// rejected through its TypeScript types (excess property checks), the pod's hardening, and
// its timings against the server's own constants, read by name from backend/.
//   node tests/deploy/kubernetes.test.mjs [MANIFEST]
// Exits 77 (skipped) without its npm packages, except with CI set, where that fails.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const manifestPath =
  process.argv[2] ?? path.join(root, "examples/kubernetes/validity-backend.yaml");

if (!fs.existsSync(path.join(here, "node_modules/kubernetes-models/package.json"))) {
  console.log("missing: tests/deploy/node_modules (scripts/install-deps --test installs it)");
  // Where every test must run (CI set to anything but "", false or 0), a missing tool fails.
  process.exit(["", "false", "0"].includes(process.env.CI ?? "") ? 77 : 1);
}
const YAML = (await import("yaml")).default;
const ts = (await import("typescript")).default;

const documents = YAML.parseAllDocuments(fs.readFileSync(manifestPath, "utf8")).map((d) => {
  assert.deepEqual(d.errors, [], `YAML errors in ${manifestPath}`);
  return d.toJS();
});
const byKind = Object.fromEntries(documents.map((d) => [d.kind, d]));

// kubernetes-models lays its modules out as GROUP/VERSION/KIND, the core group as VERSION/KIND.
const modulePath = (object) => `kubernetes-models/${object.apiVersion}/${object.kind}`;

async function schemaErrors(object) {
  const Model = (await import(modulePath(object)))[object.kind];
  try {
    new Model(object).validate();
    return null;
  } catch (error) {
    return error.message;
  }
}

// Type-checks each object as a literal of its API type: a field the API does not have, or a
// value of the wrong type, is a compile error.
function typeErrors(objects) {
  const cache = path.join(here, "node_modules/.cache");
  fs.mkdirSync(cache, { recursive: true });
  const dir = fs.mkdtempSync(path.join(cache, "manifest-"));
  try {
    const file = path.join(dir, "manifest.mts");
    const lines = objects.flatMap((object, i) => [
      `import type { I${object.kind} as T${i} } from "${modulePath(object)}";`,
      `export const object${i}: T${i} = ${JSON.stringify(object)};`,
    ]);
    fs.writeFileSync(file, lines.join("\n") + "\n");
    const program = ts.createProgram([file], {
      strict: true,
      noEmit: true,
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.NodeNext,
      moduleResolution: ts.ModuleResolutionKind.NodeNext,
      types: [],
      // The package's own declarations are taken as they are; the manifest's are checked.
      skipLibCheck: true,
    });
    return ts
      .getPreEmitDiagnostics(program)
      .map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A constant of the server, by name, wherever it is defined under backend/.
function findInBackend(pattern, what) {
  const found = fs
    .readdirSync(path.join(root, "backend"), { recursive: true })
    .filter((name) => /\.(hpp|cpp)$/.test(name))
    .map((name) => fs.readFileSync(path.join(root, "backend", name), "utf8").match(pattern))
    .find(Boolean);
  assert.ok(found, `${what} not found under backend/`);
  return found;
}
const seconds = (unit, value) => (unit === "milliseconds" ? Number(value) / 1000 : Number(value));
function timeLimit(name) {
  const [, block] = findInBackend(/struct TimeLimits\s*\{([\s\S]*?)\n\};/, "struct TimeLimits");
  const member = block.match(
    new RegExp(`\\b${name}\\s*\\{\\s*std::chrono::(seconds|milliseconds)\\s*\\(\\s*(\\d+)`),
  );
  assert.ok(member, `TimeLimits::${name} not found`);
  return seconds(member[1], member[2]);
}
const drainGrace = seconds(
  ...findInBackend(
    /kDrainGrace\s*(?:\{|=)\s*(?:std::chrono::(seconds|milliseconds)\s*[({]\s*)?(\d+)/,
    "kDrainGrace",
  ).slice(1),
);

const deployment = byKind.Deployment;
const pod = deployment?.spec?.template?.spec;
const container = pod?.containers?.[0];

test("the manifest holds the four objects", () => {
  assert.deepEqual(Object.keys(byKind).sort(), [
    "Deployment",
    "HorizontalPodAutoscaler",
    "PodDisruptionBudget",
    "Service",
  ]);
});

test("every object is valid against its API schema", async () => {
  for (const object of documents) {
    assert.equal(await schemaErrors(object), null, `${object.kind}`);
  }
});

test("every object has only fields its API type has", () => {
  assert.deepEqual(typeErrors(documents), []);
});

test("the checks catch what they are for", async () => {
  const copy = structuredClone(deployment);
  copy.spec.template.spec.containers[0].securityContext.runAsNonroot = true;
  const unknown = typeErrors([copy]);
  assert.equal(unknown.length, 1);
  assert.match(unknown[0], /runAsNonroot/);
  const missing = structuredClone(deployment);
  delete missing.spec.selector;
  assert.match((await schemaErrors(missing)) ?? "", /selector/);
});

test("the pod meets the restricted Pod Security Standard and runs the image as built", () => {
  assert.equal(pod.securityContext.runAsNonRoot, true);
  assert.equal(pod.securityContext.runAsUser, 10001);
  assert.equal(pod.securityContext.seccompProfile.type, "RuntimeDefault");
  assert.equal(pod.automountServiceAccountToken, false);
  assert.equal(container.securityContext.allowPrivilegeEscalation, false);
  assert.equal(container.securityContext.readOnlyRootFilesystem, true);
  assert.deepEqual(container.securityContext.capabilities.drop, ["ALL"]);
  // The image holds one executable: no shell, no sleep program for an exec hook.
  assert.equal(container.lifecycle.preStop.exec, undefined);
  assert.ok(container.lifecycle.preStop.sleep.seconds > 0);
  // A tag per build: latest (or none) would not roll out on a new push.
  assert.match(container.image, /:[\w][\w.-]*$|@sha256:[0-9a-f]{64}$/);
  assert.doesNotMatch(container.image, /:latest$/);
});

test("the autoscaler alone sets the replica count", () => {
  assert.equal(deployment.spec.replicas, undefined);
  assert.equal(byKind.HorizontalPodAutoscaler.spec.scaleTargetRef.name, deployment.metadata.name);
});

test("the memory request covers the encoded-file cache", () => {
  const mebibytes = (quantity) => {
    const [, value, unit] = quantity.match(/^(\d+)(Mi|Gi)$/);
    return Number(value) * (unit === "Gi" ? 1024 : 1);
  };
  const cache = findInBackend(
    /kEncodedCacheBytes\s*(?:=|\{)\s*(\d+)\s*\*\s*1024\s*\*\s*1024/,
    "kEncodedCacheBytes",
  );
  const request = mebibytes(container.resources.requests.memory);
  assert.ok(request > Number(cache[1]), `request ${request} MiB, cache ${cache[1]} MiB`);
  assert.ok(mebibytes(container.resources.limits.memory) >= request);
});

test("the grace period covers the pre-stop pause and the drain", () => {
  const pause = container.lifecycle.preStop.sleep.seconds;
  assert.equal(drainGrace, 20);
  assert.ok(
    pod.terminationGracePeriodSeconds > pause + drainGrace,
    `grace ${pod.terminationGracePeriodSeconds} s, pause ${pause} s + drain ${drainGrace} s`,
  );
});

test("probes fit the server's time limits", () => {
  const head = timeLimit("head");
  assert.ok(timeLimit("idle") >= head);
  for (const name of ["readinessProbe", "livenessProbe"]) {
    const probe = container[name];
    const timeout = probe.timeoutSeconds ?? 1;
    const period = probe.periodSeconds ?? 10;
    // A probe gives up before the next one starts, and before the server would give up on
    // a slow request head: a timed-out probe means no answer, never a server time limit.
    assert.ok(timeout < period, `${name}: timeout ${timeout} s, period ${period} s`);
    assert.ok(timeout < head, `${name}: timeout ${timeout} s, head time limit ${head} s`);
    assert.equal(probe.httpGet.path, "/");
    assert.equal(probe.httpGet.port, container.ports[0].name);
  }
});
