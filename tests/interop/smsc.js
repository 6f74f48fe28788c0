// A scripted SMS centre built on the reference SMPP implementation (npm `smpp`), driven by JSON
// lines on stdin; reports on stdout, one JSON object per line. Test-only.
//   argv: options as JSON: {"users": {"system_id": "password"}, "quiet": false, "port": 0,
//         "throttle_per_s": N (submit_sm taken per second at most, the others ESME_RTHROTTLED),
//         "auto_receipt_ms": N (a DELIVRD receipt N ms after each taken submit_sm),
//         "log_file": PATH (one line per taken submit_sm: destination, part, total)}
//   stdin: {"op":"reject","status":N,"skip":K}   the (K+1)-th next submit_sm gets status N
//          {"op":"hold"} | {"op":"release"}      keep submit_sm unanswered / answer them again
//          {"op":"silent"} | {"op":"talk"}       answer nothing at all / answer again
//          {"op":"receipt","message_id":..,"stat":"DELIVRD","tlv":true}
//          {"op":"enquire"}                      the centre sends enquire_link
//          {"op":"raw","hex":".."}               writes octets to every session
//          {"op":"drop"}                         resets every connection (no unbind)
//          {"op":"receipt_first"}                the next taken submit_sm gets its receipt
//                                                before its submit_sm_resp
//          {"op":"flaky"} | {"op":"steady"}      reset each connection right after its bind / stop
//          {"op":"restart","down_ms":N}          an outage: every connection reset, nothing
//                                                listens for N ms; receipts due meanwhile wait
//                                                for the next bind
//          {"op":"unbind"}                       the centre unbinds every session
//          {"op":"mo","id":..,"from":"261341234567","to":"Vantiro","text":"..","data_coding":0|3|8,
//           "source_ton":1,"esm_class":0,"parts":N (concatenated, UDH 05 00 03),"repeat":K (the
//           same PDUs sent K times at once),"redeliver":true (once every part is answered, the
//           link drops at once, before anything else is read, and the same PDUs go again on the
//           next bind, as a centre does when the answers may not have reached it)}
//                                                a message from a handset (deliver_sm; esm_class
//                                                0x08 or 0x20 sends an acknowledgement or an
//                                                intermediate notification instead), encoded by
//                                                the reference implementation; each answer is
//                                                reported with its round (1, then 2 when sent
//                                                again)
//          {"op":"mo_flood","count":N,"to":"Vantiro"} N messages from N numbers at once;
//                                                reports when every one is answered
//          {"op":"count"} | {"op":"exit"}
//   stdout: {"event":"listening","port"} {"event":"bind","system_id","ok"} {"event":"submit_sm",..}
//           {"event":"enquire_link"} {"event":"enquire_link_resp"} {"event":"deliver_sm_resp",..}
//           {"event":"generic_nack",..} {"event":"unbind"} {"event":"close"} {"event":"count",..}
//           {"event":"mo_resp","id","part","status"} {"event":"mo_flood_done","count","failed","ms"}
"use strict";
const smpp = require("smpp");
const readline = require("readline");

const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const options = JSON.parse(process.argv[2] || "{}");
const users = options.users || { vantiro: "secret" };
const quiet = !!options.quiet;

// The package decodes short_message (GSM table, UTF-16BE, UDH split off) and drops the octets;
// keep the wire octets of every PDU so the tests see exactly what was sent.
smpp.PDU.fromStream = function (stream, commandLength) {
  const chunk = stream.read(commandLength - 4);
  if (!chunk) return false;
  const head = Buffer.alloc(4);
  head.writeUInt32BE(commandLength, 0);
  const raw = Buffer.concat([head, chunk]);
  const pdu = new smpp.PDU(raw);
  Object.defineProperty(pdu, "raw", { value: raw, enumerable: false });
  return pdu;
};

// short_message's octets inside a submit_sm.
function rawShortMessage(raw) {
  let o = 16;
  const skipC = () => { while (raw[o] !== 0) o++; o++; };
  skipC(); o += 2; skipC(); o += 2; skipC(); o += 3; skipC(); skipC(); o += 4;
  return raw.subarray(o + 1, o + 1 + raw[o]);
}

const sessions = new Set();
const byMessageId = new Map();  // message_id → {session, pdu}
let nextId = 1;
let submits = 0;
let rejects = [];  // {status, skip}
let hold = false;
let held = [];
let silent = false;
let receiptFirst = false;
let flaky = false;
const throttlePerS = options.throttle_per_s || 0;
let throttleWindow = { start: 0, count: 0 };
const fs = require("fs");
const logFile = options.log_file ? fs.openSync(options.log_file, "a") : null;

// The UDH's part number and total of a submit_sm, or 1/1.
function partOf(raw, esmClass) {
  if (!(esmClass & 0x40)) return [1, 1];
  const sm = rawShortMessage(raw);
  return [sm[5], sm[4]];
}

function answer(session, pdu) {
  if (rejects.length && rejects[0].skip-- <= 0) {
    const { status } = rejects.shift();
    session.send(pdu.response({ command_status: status }));
    return;
  }
  if (throttlePerS > 0) {
    const now = Date.now();
    if (now - throttleWindow.start >= 1000) throttleWindow = { start: now, count: 0 };
    if (throttleWindow.count >= throttlePerS) {
      session.send(pdu.response({ command_status: smpp.ESME_RTHROTTLED }));
      return;
    }
    throttleWindow.count++;
  }
  const messageId = "m" + (nextId++).toString(16).padStart(8, "0");
  byMessageId.set(messageId, { session, pdu });
  if (logFile !== null) {
    const [part, total] = partOf(pdu.raw, pdu.esm_class);
    fs.writeSync(logFile, `${pdu.destination_addr} ${part} ${total}\n`);
  }
  if (!quiet) {
    const sm = rawShortMessage(pdu.raw);
    out({
      event: "submit_sm", message_id: messageId,
      source_addr: pdu.source_addr, source_addr_ton: pdu.source_addr_ton,
      source_addr_npi: pdu.source_addr_npi, destination_addr: pdu.destination_addr,
      dest_addr_ton: pdu.dest_addr_ton, dest_addr_npi: pdu.dest_addr_npi,
      esm_class: pdu.esm_class, data_coding: pdu.data_coding,
      registered_delivery: pdu.registered_delivery, short_message: sm.toString("hex"),
      text: typeof pdu.short_message.message === "string" ? pdu.short_message.message : null,
      udh: (pdu.short_message.udh || []).map((u) => u.toString("hex")),
    });
  }
  if (receiptFirst) {
    receiptFirst = false;
    receipt(messageId, "DELIVRD", true);
  }
  session.send(pdu.response({ message_id: messageId }));
  if (options.auto_receipt_ms) setTimeout(() => receipt(messageId, "DELIVRD", true), options.auto_receipt_ms);
}

const server = smpp.createServer((session) => {
  sessions.add(session);
  let bound = false;
  // node-smpp emits 'error' on a PDU it cannot decode and stops reading: close that session.
  session.on("error", (e) => { out({ event: "session_error", message: String(e.code || e.message) }); session.destroy(); });
  session.on("close", () => {
    sessions.delete(session);
    for (const r of session.unanswered || []) waitingReceipts.push(r);
    out({ event: "close" });
  });
  session.on("bind_transceiver", (pdu) => {
    if (silent) return;
    session.pause();
    const ok = Object.prototype.hasOwnProperty.call(users, pdu.system_id) && users[pdu.system_id] === pdu.password;
    out({ event: "bind", system_id: pdu.system_id, ok, interface_version: pdu.interface_version });
    if (!ok) {
      session.send(pdu.response({ command_status: smpp.ESME_RBINDFAIL }));
      session.close();
      return;
    }
    bound = true;
    session.bound = true;
    session.send(pdu.response({ system_id: "SCRIPTED" }));
    session.resume();
    if (flaky) setTimeout(() => session.socket.resetAndDestroy(), 20);
    else {
      for (const r of waitingReceipts.splice(0)) receipt(r.messageId, r.stat, r.withTlv);
      for (const cmd of redeliveries.splice(0)) mobileOriginated(cmd, 2);
    }
  });
  session.on("enquire_link", (pdu) => {
    if (!quiet) out({ event: "enquire_link" });
    if (!silent) session.send(pdu.response());
  });
  session.on("enquire_link_resp", () => out({ event: "enquire_link_resp" }));
  session.on("unbind", (pdu) => { out({ event: "unbind" }); session.send(pdu.response()); session.close(); });
  session.on("deliver_sm_resp", (pdu) => out({ event: "deliver_sm_resp", status: pdu.command_status }));
  session.on("generic_nack", (pdu) => out({ event: "generic_nack", status: pdu.command_status, sequence: pdu.sequence_number }));
  session.on("submit_sm", (pdu) => {
    submits++;
    if (silent) return;
    if (!bound) { session.send(pdu.response({ command_status: smpp.ESME_RINVBNDSTS })); return; }
    if (hold) { held.push({ session, pdu }); if (!quiet) out({ event: "held", count: held.length }); return; }
    answer(session, pdu);
  });
});

const waitingReceipts = [];

const states = { DELIVRD: 2, EXPIRED: 3, DELETED: 4, UNDELIV: 5, ACCEPTD: 6, UNKNOWN: 7, REJECTD: 8 };

function receipt(messageId, stat, withTlv) {
  // A receipt goes to the session that submitted the message, or to the one bound since.
  const entry = byMessageId.get(messageId);
  const session = entry && (sessions.has(entry.session) ? entry.session : [...sessions].find((s) => s.bound));
  if (!session) {
    // Kept for the next bind, as an SMS centre keeps receipts for a client that went away.
    if (entry) waitingReceipts.push({ messageId, stat, withTlv });
    else out({ event: "no_session", message_id: messageId });
    return;
  }
  const { pdu } = entry;
  const date = "2412150900";
  const body = `id:${messageId} sub:001 dlvr:${stat === "DELIVRD" ? "001" : "000"} submit date:${date} done date:${date} stat:${stat} err:000 text:`;
  const params = {
    source_addr_ton: pdu.dest_addr_ton, source_addr_npi: pdu.dest_addr_npi, source_addr: pdu.destination_addr,
    dest_addr_ton: pdu.source_addr_ton, dest_addr_npi: pdu.source_addr_npi, destination_addr: pdu.source_addr,
    esm_class: smpp.ESM_CLASS.MC_DELIVERY_RECEIPT, data_coding: 0, short_message: Buffer.from(body, "ascii"),
  };
  if (withTlv) { params.receipted_message_id = messageId; params.message_state = states[stat] || 7; }
  // A receipt the client does not answer before its connection ends goes again on the next
  // bind, as an SMS centre does.
  const pending = { messageId, stat, withTlv };
  session.unanswered = session.unanswered || new Set();
  session.unanswered.add(pending);
  session.deliver_sm(params, () => session.unanswered.delete(pending));
}

// Messages to send again on the next bind.
const redeliveries = [];

// A message from a handset to the first bound session, in `parts` concatenated parts.
function mobileOriginated(cmd, round = 1) {
  const session = [...sessions].find((s) => s.bound);
  if (!session) { out({ event: "no_session", id: cmd.id }); return; }
  const chars = Array.from(cmd.text);
  const total = cmd.parts || 1;
  const size = Math.ceil(chars.length / total);
  const reference = cmd.reference === undefined ? 0x42 : cmd.reference;
  const repeats = cmd.repeat || 1;
  let answered = 0;
  for (let repeat = 0; repeat < repeats; repeat++) {
    for (let i = 0; i < total; i++) {
      const message = chars.slice(i * size, (i + 1) * size).join("");
      const params = {
        source_addr_ton: cmd.source_ton === undefined ? 1 : cmd.source_ton, source_addr_npi: 1,
        source_addr: cmd.from, dest_addr_ton: 5, dest_addr_npi: 0,
        destination_addr: cmd.to === undefined ? "Vantiro" : cmd.to,
        esm_class: cmd.esm_class || 0, data_coding: cmd.data_coding || 0,
        short_message: total > 1 ? { message, udh: Buffer.from([5, 0, 3, reference, total, i + 1]) } : { message },
      };
      session.deliver_sm(params, (resp) => {
        out({ event: "mo_resp", id: cmd.id, part: i + 1, status: resp.command_status, round });
        if (cmd.redeliver && round === 1 && ++answered === repeats * total) {
          // The link fails right after the answers: they may as well never have come.
          redeliveries.push(cmd);
          session.bound = false;
          session.socket.resetAndDestroy();
        }
      });
    }
  }
}

function moFlood(cmd) {
  const session = [...sessions].find((s) => s.bound);
  if (!session) { out({ event: "no_session" }); return; }
  const start = Date.now();
  let answered = 0;
  let failed = 0;
  for (let i = 0; i < cmd.count; i++) {
    const from = "26132" + String(i).padStart(7, "0");
    session.deliver_sm({
      source_addr_ton: 1, source_addr_npi: 1, source_addr: from, dest_addr_ton: 5, dest_addr_npi: 0,
      destination_addr: cmd.to || "Vantiro", esm_class: 0, data_coding: 0,
      short_message: { message: "Merci " + i },
    }, (resp) => {
      answered++;
      if (resp.command_status !== 0) failed++;
      if (answered === cmd.count) out({ event: "mo_flood_done", count: answered, failed, ms: Date.now() - start });
    });
  }
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.op === "reject") rejects.push({ status: cmd.status, skip: cmd.skip || 0 });
  else if (cmd.op === "hold") hold = true;
  else if (cmd.op === "release") { hold = false; for (const h of held.splice(0)) if (sessions.has(h.session)) answer(h.session, h.pdu); }
  else if (cmd.op === "silent") silent = true;
  else if (cmd.op === "talk") silent = false;
  else if (cmd.op === "receipt") receipt(cmd.message_id, cmd.stat, cmd.tlv !== false);
  else if (cmd.op === "enquire") for (const s of sessions) s.enquire_link();
  else if (cmd.op === "raw") for (const s of sessions) s.socket.write(Buffer.from(cmd.hex, "hex"));
  else if (cmd.op === "drop") for (const s of sessions) s.socket.resetAndDestroy();
  else if (cmd.op === "unbind") for (const s of sessions) s.unbind({}, (r) => out({ event: "unbind_resp", status: r.command_status }));
  else if (cmd.op === "receipt_first") receiptFirst = true;
  else if (cmd.op === "flaky") flaky = true;
  else if (cmd.op === "steady") flaky = false;
  else if (cmd.op === "restart") {
    const port = server.address().port;
    server.close();
    for (const s of sessions) s.socket.resetAndDestroy();
    setTimeout(() => server.listen(port, "127.0.0.1", () => out({ event: "listening", port })), cmd.down_ms || 1000);
  }
  else if (cmd.op === "mo") mobileOriginated(cmd);
  else if (cmd.op === "mo_flood") moFlood(cmd);
  else if (cmd.op === "count") out({ event: "count", submits, sessions: sessions.size });
  else if (cmd.op === "exit") process.exit(0);
});
process.stdin.on("end", () => process.exit(0));

server.listen(options.port || 0, "127.0.0.1", () => out({ event: "listening", port: server.address().port }));
