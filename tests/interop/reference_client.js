// Reference Socket.IO v4 clients driven by JSON lines on stdin; reports on stdout, one JSON
// object per line. Test-only.
//   stdin: {"op":"connect","id":..,"url":..} | {"op":"emit","id":..,"name":..,"payload":..}
//          {"op":"close","id":..} | {"op":"many","count":N,"url":..,"token":..} | {"op":"exit"}
//   argv: --count-only NAME N  (instead: one client that only counts NAME events and reports the rate)
const { io } = require("socket.io-client");
const readline = require("readline");

const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const sockets = new Map();

function open(id, url) {
  const socket = io(url, { transports: ["websocket"], reconnection: false, forceNew: true });
  sockets.set(id, socket);
  socket.on("connect", () => out({ id, event: "connect" }));
  socket.on("connect_error", (e) => out({ id, event: "connect_error", message: String(e && e.message) }));
  socket.on("disconnect", (reason) => out({ id, event: "disconnect", reason }));
  socket.onAny((name, payload) => out({ id, event: name, payload }));
  return socket;
}

// Many quiet sockets (benchmarks): opened a few hundred at a time (thousands of handshakes at
// once outlast the client's connect time-out), they report once all are authenticated, and once
// all have received the event of each round.
let received = 0;
function openQuiet(count, url, token) {
  const batch = 250;
  let ready = 0;
  let opened = 0;
  const openBatch = () => {
    for (const end = Math.min(count, opened + batch); opened < end; opened++) {
      const socket = io(url, { transports: ["websocket"], reconnection: false, forceNew: true });
      socket.on("connect", () => socket.emit("auth", { token, platform: "bench" }));
      socket.on("connect_error", (e) => out({ event: "connect_error", message: String(e && e.message) }));
      socket.onAny((name) => {
        if (name === "auth:ok") {
          if (++ready === count) out({ event: "many-ready", count });
          else if (ready === opened) openBatch();
        } else if (++received === count) { received = 0; out({ event: "many-received", count }); }
      });
    }
  };
  openBatch();
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.op === "connect") open(cmd.id, cmd.url);
  else if (cmd.op === "emit") sockets.get(cmd.id).emit(cmd.name, cmd.payload);
  else if (cmd.op === "close") sockets.get(cmd.id).close();
  else if (cmd.op === "many") openQuiet(cmd.count, cmd.url, cmd.token);
  else if (cmd.op === "exit") process.exit(0);
});
if (process.argv[2] === "--count-only") {
  // The anchor of the client benchmark: the reference client counting a flood of events.
  const [, , , url, name, total] = process.argv;
  const socket = io(url, { transports: ["websocket"], reconnection: false });
  let n = 0;
  let first = 0;
  socket.on("connect", () => out({ event: "connect" }));
  let firstCpu = null;
  socket.on(name, () => {
    if (n === 0) {
      first = process.hrtime.bigint();
      firstCpu = process.cpuUsage();
    }
    if (++n === Number(total)) {
      const seconds = Number(process.hrtime.bigint() - first) / 1e9;
      const cpu = process.cpuUsage(firstCpu);
      out({ event: "counted", count: n, seconds, cpuSeconds: (cpu.user + cpu.system) / 1e6 });
      process.exit(0);
    }
  });
} else {
  out({ event: "ready" });
}
