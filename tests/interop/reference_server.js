// A reference Socket.IO v4 server driven by JSON lines on stdin; reports on stdout, one JSON
// object per line. Test-only.
//   argv: port (0 = any)
//   stdin: {"op":"emit","name":..,"args":[..]} | {"op":"flood","name":..,"payload":..,"count":N}
//          {"op":"disconnectAll"} | {"op":"exit"}
const { Server } = require("socket.io");
const http = require("http");
const readline = require("readline");

const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const httpServer = http.createServer();
const io = new Server(httpServer, { transports: ["websocket"] });

io.on("connection", (socket) => {
  out({ event: "connection", id: socket.id });
  socket.onAny((name, ...args) => out({ event: "received", name, args }));
  socket.on("disconnect", (reason) => out({ event: "disconnect", id: socket.id, reason }));
});

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.op === "emit") io.emit(cmd.name, ...(cmd.args || []));
  else if (cmd.op === "flood") {
    for (let i = 0; i < cmd.count; i++) io.emit(cmd.name, cmd.payload);
    out({ event: "flooded", count: cmd.count });
  } else if (cmd.op === "disconnectAll") io.disconnectSockets(true);
  else if (cmd.op === "exit") { io.close(); process.exit(0); }
});

httpServer.listen(Number(process.argv[2] || 0), "127.0.0.1", () => {
  out({ event: "listening", port: httpServer.address().port });
});
