// The reference SMPP client (npm `smpp`) submitting N short messages to an SMS centre with a
// window of W submit_sm awaiting their answer, as fast as the centre answers: the centre's own
// ceiling for the gateway benchmark. Test-only.
//   argv: PORT N W     stdout: {"event":"bench","count":N,"seconds":S,"failed":F}
"use strict";
const smpp = require("smpp");

const [port, total, windowSize] = process.argv.slice(2).map(Number);
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const session = smpp.connect({ url: `smpp://127.0.0.1:${port}` });
session.on("error", (e) => { out({ event: "error", message: String(e.message) }); process.exit(1); });
session.on("connect", () => {
  session.bind_transceiver({ system_id: "vantiro", password: "bench-pw", interface_version: 0x34 }, (resp) => {
    if (resp.command_status !== 0) { out({ event: "error", message: "bind refused" }); process.exit(1); }
    let sent = 0, done = 0, failed = 0;
    const start = process.hrtime.bigint();
    const pump = () => {
      while (sent < total && sent - done < windowSize) {
        sent++;
        session.submit_sm({
          source_addr_ton: 5, source_addr_npi: 0, source_addr: "Vantiro",
          dest_addr_ton: 1, dest_addr_npi: 1, destination_addr: String(261340000000 + sent),
          registered_delivery: 1, data_coding: 0,
          short_message: Buffer.from("Bonjour, votre commande " + sent + " est prête."),
        }, (r) => {
          done++;
          if (r.command_status) failed++;
          if (done === total) {
            const seconds = Number(process.hrtime.bigint() - start) / 1e9;
            out({ event: "bench", count: total, seconds, failed });
            session.unbind(() => process.exit(0));
          } else pump();
        });
      }
    };
    pump();
  });
});
