// Reference Socket.IO v4 clients driven by JSON lines on stdin; reports on stdout, one JSON
// object per line. Test-only.
//   stdin: {"op":"connect","id":..,"url":..} | {"op":"emit","id":..,"name":..,"payload":..}
//          {"op":"close","id":..} | {"op":"many","count":N,"url":..,"token":..} | {"op":"exit"}
const { io } = require("socket.io-client");
const readline = require("readline");

const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const sockets = new Map();

function open(id, url, onAuth) {
  const socket = io(url, { transports: ["websocket"], reconnection: false, forceNew: true });
  sockets.set(id, socket);
  socket.on("connect", () => out({ id, event: "connect" }));
  socket.on("connect_error", (e) => out({ id, event: "connect_error", message: String(e && e.message) }));
  socket.on("disconnect", (reason) => out({ id, event: "disconnect", reason }));
  socket.onAny((name, payload) => { if (onAuth && name === "auth:ok") onAuth(); else out({ id, event: name, payload }); });
  return socket;
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.op === "connect") open(cmd.id, cmd.url);
  else if (cmd.op === "emit") sockets.get(cmd.id).emit(cmd.name, cmd.payload);
  else if (cmd.op === "close") sockets.get(cmd.id).close();
  else if (cmd.op === "many") {
    // Opens N authenticated sockets; reports once all are authenticated.
    let ready = 0;
    for (let i = 0; i < cmd.count; i++) {
      const s = open("m" + i, cmd.url, () => { if (++ready === cmd.count) out({ event: "many-ready", count: ready }); });
      s.on("connect", () => s.emit("auth", { token: cmd.token, platform: "bench" }));
    }
  } else if (cmd.op === "exit") process.exit(0);
});
out({ event: "ready" });
