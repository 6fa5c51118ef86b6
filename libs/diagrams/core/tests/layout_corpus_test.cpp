// Routes a reader can follow without zooming, over a corpus of diagrams as people write them:
// services in containers, state machines with edges back, flowcharts with decisions and loops,
// pipelines with labelled parallel edges, in D2 and Mermaid. Each is drawn by both layout
// providers where the canvas may choose either (a diagram with containers by the layered engine,
// which alone draws them), and read back from the SVG: besides every check of a sound drawing, no
// crossing near an end or a corner, no two routes meeting at a corner, no run along a container's
// side, every edge back leaving towards its target, differently labelled routes a track apart, no
// loop's label inside another loop, no route through a container's title.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libs/diagrams/core/tests/drawn_case.h"
#include "libs/diagrams/core/tests/drawn_svg.h"
#include "libs/diagrams/import/tests/mermaid_drawn.h"

namespace orvex_diagrams_core {
namespace {

namespace drawn = orvex_diagrams_drawn;

using drawn::Case;

struct Diagram {
  std::string name;
  std::string source;
  std::vector<drawn::LabelledEdge> edges;  // by the labels of their ends
  std::vector<std::string> titles{};       // containers' titles: drawn by the layered engine only
  bool mermaid = false;
  std::optional<int> flow{};               // the flow every edge but those back runs along
};

std::vector<Case> corpus() {
  const std::vector<Diagram> diagrams{
      // ---- services in containers ----
      {"shop-checkout",
       "direction: right\nweb: Storefront {\n  cart: Cart\n  checkout: Checkout\n  cart -> checkout: proceed\n}\n"
       "data: Data {\n  redis: Redis\n  pg: Postgres\n}\nbus: Events {\n  kafka: Kafka\n}\n"
       "web.cart -> data.redis\nweb.checkout -> bus.kafka: order.placed\nweb.checkout -> data.pg: save order\n",
       {{"Cart", "Checkout", "proceed"}, {"Cart", "Redis", ""}, {"Checkout", "Kafka", "order.placed"}, {"Checkout", "Postgres", "save order"}},
       {"Storefront", "Data", "Events"}},
      {"three-tier-down",
       "edge: Edge {\n  cdn: CDN\n  lb: Load balancer\n  cdn -> lb\n}\napp: App tier {\n  api: API\n  worker: Worker\n}\n"
       "db: Data tier {\n  primary: Primary\n  replica: Replica\n  primary -> replica: replicate\n}\n"
       "edge.lb -> app.api: HTTP\napp.api -> db.primary: writes\napp.api -> db.replica: reads\napp.worker -> db.primary\napp.api -> app.worker: jobs\n",
       {{"CDN", "Load balancer", ""}, {"Primary", "Replica", "replicate"}, {"Load balancer", "API", "HTTP"}, {"API", "Primary", "writes"},
        {"API", "Replica", "reads"}, {"Worker", "Primary", ""}, {"API", "Worker", "jobs"}},
       {"Edge", "App tier", "Data tier"}},
      {"payments-platform",
       "direction: right\nclient: Mobile app\ngw: Gateway {\n  auth: Auth\n  rate: Rate limiter\n  auth -> rate\n}\n"
       "core: Payments {\n  ledger: Ledger\n  fraud: Fraud check\n  fraud -> ledger: approved\n}\npsp: Card network\n"
       "client -> gw.auth: pay\ngw.rate -> core.fraud\ncore.ledger -> psp: capture\npsp -> core.ledger: settled\n",
       {{"Auth", "Rate limiter", ""}, {"Fraud check", "Ledger", "approved"}, {"Mobile app", "Auth", "pay"}, {"Rate limiter", "Fraud check", ""},
        {"Ledger", "Card network", "capture"}, {"Card network", "Ledger", "settled"}},
       {"Gateway", "Payments"}},
      {"kubernetes-namespaces",
       "ingress: Ingress\nfront: frontend ns {\n  web: web pod\n  bff: bff pod\n  web -> bff\n}\n"
       "back: backend ns {\n  orders: orders pod\n  users: users pod\n  cache: redis pod\n}\n"
       "ingress -> front.web\nfront.bff -> back.orders: gRPC\nfront.bff -> back.users: gRPC\nback.orders -> back.cache\nback.users -> back.cache\n",
       {{"web pod", "bff pod", ""}, {"Ingress", "web pod", ""}, {"bff pod", "orders pod", "gRPC"}, {"bff pod", "users pod", "gRPC"},
        {"orders pod", "redis pod", ""}, {"users pod", "redis pod", ""}},
       {"frontend ns", "backend ns"}},
      {"mermaid-ci-pipeline",
       "flowchart LR\n  subgraph dev [Developer]\n    code[Write code] --> push[Push branch]\n  end\n"
       "  subgraph ci [CI]\n    build[Build] --> test[Unit tests]\n    test --> lint[Lint]\n  end\n"
       "  subgraph cd [Delivery]\n    stage[Staging] --> prod[Production]\n  end\n"
       "  push -->|webhook| build\n  lint -->|artifact| stage\n  test -->|failed| code\n",
       {{"Write code", "Push branch", ""}, {"Build", "Unit tests", ""}, {"Unit tests", "Lint", ""}, {"Staging", "Production", ""},
        {"Push branch", "Build", "webhook"}, {"Lint", "Staging", "artifact"}, {"Unit tests", "Write code", "failed"}},
       {"Developer", "CI", "Delivery"}, true},
      {"mermaid-data-platform",
       "flowchart TD\n  subgraph sources [Sources]\n    app[(App DB)]\n    events[Clickstream]\n  end\n"
       "  subgraph lake [Lake]\n    raw[Raw zone] --> clean[Clean zone]\n  end\n  subgraph serve [Serving]\n    wh[Warehouse]\n    bi[Dashboards]\n    wh --> bi\n  end\n"
       "  app -->|CDC| raw\n  events -->|stream| raw\n  clean -->|load| wh\n",
       {{"Raw zone", "Clean zone", ""}, {"Warehouse", "Dashboards", ""}, {"App DB", "Raw zone", "CDC"}, {"Clickstream", "Raw zone", "stream"},
        {"Clean zone", "Warehouse", "load"}},
       {"Sources", "Lake", "Serving"}, true},
      {"auth-service-mesh",
       "direction: right\nuser: User\nmesh: Service mesh {\n  proxy: Sidecar\n  svc: Service\n  proxy -> svc: mTLS\n  svc -> proxy: reply\n}\n"
       "idp: Identity provider\nuser -> mesh.proxy: request\nmesh.proxy -> idp: verify token\nidp -> mesh.proxy: claims\n",
       {{"Sidecar", "Service", "mTLS"}, {"Service", "Sidecar", "reply"}, {"User", "Sidecar", "request"}, {"Sidecar", "Identity provider", "verify token"},
        {"Identity provider", "Sidecar", "claims"}},
       {"Service mesh"}},
      {"iot-telemetry",
       "devices: Field {\n  sensor: Sensor\n  gateway: Edge gateway\n  sensor -> gateway: MQTT\n}\n"
       "cloud: Cloud {\n  broker: Broker\n  rules: Rules engine\n  tsdb: Time series DB\n  alerts: Alerting\n"
       "  broker -> rules\n  rules -> tsdb: store\n  rules -> alerts: threshold\n}\n"
       "devices.gateway -> cloud.broker: TLS\ncloud.alerts -> devices.gateway: command\n",
       {{"Sensor", "Edge gateway", "MQTT"}, {"Broker", "Rules engine", ""}, {"Rules engine", "Time series DB", "store"},
        {"Rules engine", "Alerting", "threshold"}, {"Edge gateway", "Broker", "TLS"}, {"Alerting", "Edge gateway", "command"}},
       {"Field", "Cloud"}},
      {"mail-delivery",
       "direction: right\nmua: Mail client\nmx: Mail host {\n  smtp: SMTP relay\n  spam: Spam filter\n  store: Mailbox store\n"
       "  smtp -> spam\n  spam -> store: clean\n}\nimap: IMAP\nmua -> mx.smtp: submit\nmx.store -> imap\nimap -> mua: fetch\n",
       {{"SMTP relay", "Spam filter", ""}, {"Spam filter", "Mailbox store", "clean"}, {"Mail client", "SMTP relay", "submit"},
        {"Mailbox store", "IMAP", ""}, {"IMAP", "Mail client", "fetch"}},
       {"Mail host"}},
      {"search-indexing",
       "crawl: Crawler {\n  fetch: Fetcher\n  parse: Parser\n  fetch -> parse\n}\nindex: Indexer {\n  tokens: Tokenizer\n  shards: Shards\n"
       "  tokens -> shards: postings\n}\nquery: Query {\n  api: Search API\n  rank: Ranker\n  api -> rank\n}\n"
       "crawl.parse -> index.tokens: documents\nquery.rank -> index.shards: lookup\ncrawl.parse -> crawl.fetch: links\n",
       {{"Fetcher", "Parser", ""}, {"Tokenizer", "Shards", "postings"}, {"Search API", "Ranker", ""}, {"Parser", "Tokenizer", "documents"},
        {"Ranker", "Shards", "lookup"}, {"Parser", "Fetcher", "links"}},
       {"Crawler", "Indexer", "Query"}},
      {"mermaid-microservices",
       "flowchart LR\n  ui[Web UI] --> gw[API gateway]\n  subgraph svc [Services]\n    orders[Orders] --> inventory[Inventory]\n"
       "    orders --> billing[Billing]\n  end\n  gw --> orders\n  billing -->|invoice| mail[Mailer]\n  inventory -->|low stock| mail\n",
       {{"Web UI", "API gateway", ""}, {"Orders", "Inventory", ""}, {"Orders", "Billing", ""}, {"API gateway", "Orders", ""},
        {"Billing", "Mailer", "invoice"}, {"Inventory", "Mailer", "low stock"}},
       {"Services"}, true},
      {"backup-regions",
       "direction: right\neu: EU region {\n  app: EU app\n  db: EU database\n  app -> db\n}\nus: US region {\n  app: US app\n  db: US database\n  app -> db\n}\n"
       "vault: Backup vault\neu.db -> vault: nightly\nus.db -> vault: nightly\neu.db -> us.db: replicate\n",
       {{"EU app", "EU database", ""}, {"US app", "US database", ""}, {"EU database", "Backup vault", "nightly"},
        {"US database", "Backup vault", "nightly"}, {"EU database", "US database", "replicate"}},
       {"EU region", "US region"}},
      // ---- state machines with edges back ----
      {"order-states",
       "new: New\npaid: Paid\nshipped: Shipped\ndelivered: Delivered\ncancelled: Cancelled\n"
       "new -> paid: pay\npaid -> shipped: ship\nshipped -> delivered: deliver\npaid -> cancelled: cancel\nnew -> cancelled: expire\n"
       "shipped -> paid: return to stock\n",
       {{"New", "Paid", "pay"}, {"Paid", "Shipped", "ship"}, {"Shipped", "Delivered", "deliver"}, {"Paid", "Cancelled", "cancel"},
        {"New", "Cancelled", "expire"}, {"Shipped", "Paid", "return to stock"}},
       {}, false, 0},
      {"tcp-handshake-right",
       "direction: right\nclosed: CLOSED\nlisten: LISTEN\nsynrcvd: SYN_RCVD\nest: ESTABLISHED\n"
       "closed -> listen: open\nlisten -> synrcvd: SYN\nsynrcvd -> est: ACK\nest -> closed: close\nsynrcvd -> listen: RST\n",
       {{"CLOSED", "LISTEN", "open"}, {"LISTEN", "SYN_RCVD", "SYN"}, {"SYN_RCVD", "ESTABLISHED", "ACK"}, {"ESTABLISHED", "CLOSED", "close"},
        {"SYN_RCVD", "LISTEN", "RST"}},
       {}, false, 1},
      {"traffic-light",
       "red: Red\ngreen: Green\namber: Amber\nred -> green: timer\ngreen -> amber: timer\namber -> red: timer\n"
       "green -> red: emergency\n",
       {{"Red", "Green", "timer"}, {"Green", "Amber", "timer"}, {"Amber", "Red", "timer"}, {"Green", "Red", "emergency"}}, {}, false, 0},
      {"job-lifecycle",
       "queued: Queued\nrunning: Running\nsucceeded: Succeeded\nfailed: Failed\nretrying: Retrying\n"
       "queued -> running: pick\nrunning -> succeeded: exit 0\nrunning -> failed: exit 1\nfailed -> retrying: backoff\n"
       "retrying -> queued: requeue\nrunning -> running: heartbeat\n",
       {{"Queued", "Running", "pick"}, {"Running", "Succeeded", "exit 0"}, {"Running", "Failed", "exit 1"}, {"Failed", "Retrying", "backoff"},
        {"Retrying", "Queued", "requeue"}, {"Running", "Running", "heartbeat"}},
       {}, false, 0},
      {"mermaid-door-states",
       "flowchart TD\n  closed[Closed] -->|open| opened[Open]\n  opened -->|close| closed\n  closed -->|lock| locked[Locked]\n"
       "  locked -->|unlock| closed\n",
       {{"Closed", "Open", "open"}, {"Open", "Closed", "close"}, {"Closed", "Locked", "lock"}, {"Locked", "Closed", "unlock"}}, {}, true, 0},
      {"media-player",
       "direction: right\nstopped: Stopped\nplaying: Playing\npaused: Paused\nbuffering: Buffering\n"
       "stopped -> playing: play\nplaying -> paused: pause\npaused -> playing: resume\nplaying -> buffering: underrun\n"
       "buffering -> playing: filled\nplaying -> stopped: stop\npaused -> stopped: stop\n",
       {{"Stopped", "Playing", "play"}, {"Playing", "Paused", "pause"}, {"Paused", "Playing", "resume"}, {"Playing", "Buffering", "underrun"},
        {"Buffering", "Playing", "filled"}, {"Playing", "Stopped", "stop"}, {"Paused", "Stopped", "stop"}},
       {}, false, 1},
      {"connection-retries",
       "idle: Idle\nconnecting: Connecting\nconnected: Connected\nbackoff: Backoff\n"
       "idle -> connecting: dial\nconnecting -> connected: handshake ok\nconnecting -> backoff: timeout\nbackoff -> connecting: retry\n"
       "connected -> idle: hang up\nconnected -> connected: keepalive\nbackoff -> backoff: jitter\nconnecting -> connecting: resolve\n",
       {{"Idle", "Connecting", "dial"}, {"Connecting", "Connected", "handshake ok"}, {"Connecting", "Backoff", "timeout"},
        {"Backoff", "Connecting", "retry"}, {"Connected", "Idle", "hang up"}, {"Connected", "Connected", "keepalive"},
        {"Backoff", "Backoff", "jitter"}, {"Connecting", "Connecting", "resolve"}},
       {}, false, 0},
      {"three-loops-on-a-worker",
       "q: Queue\nw: Worker\ndone: Done\nq -> w: next job\nw -> done: finished\nw -> w: retry\nw -> w: heartbeat\nw -> w: renew lease\n",
       {{"Queue", "Worker", "next job"}, {"Worker", "Done", "finished"}, {"Worker", "Worker", "retry"}, {"Worker", "Worker", "heartbeat"},
        {"Worker", "Worker", "renew lease"}},
       {}, false, 0},
      {"mermaid-review-states",
       "flowchart LR\n  draft[Draft] -->|submit| review[In review]\n  review -->|approve| merged[Merged]\n"
       "  review -->|request changes| draft\n  merged -->|revert| draft\n  review -->|comment| review\n",
       {{"Draft", "In review", "submit"}, {"In review", "Merged", "approve"}, {"In review", "Draft", "request changes"},
        {"Merged", "Draft", "revert"}, {"In review", "In review", "comment"}},
       {}, true, 1},
      {"vending-machine",
       "ready: Ready\ncoins: Has coins\nvend: Vending\nchange: Giving change\n"
       "ready -> coins: insert coin\ncoins -> coins: insert coin\ncoins -> vend: select\nvend -> change: overpaid\nvend -> ready: done\n"
       "change -> ready: change given\ncoins -> ready: refund\n",
       {{"Ready", "Has coins", "insert coin"}, {"Has coins", "Has coins", "insert coin"}, {"Has coins", "Vending", "select"},
        {"Vending", "Giving change", "overpaid"}, {"Vending", "Ready", "done"}, {"Giving change", "Ready", "change given"},
        {"Has coins", "Ready", "refund"}},
       {}, false, 0},
      {"sprint-cycle",
       "direction: right\nplan: Plan\nbuild: Build\nreview: Review\nretro: Retro\n"
       "plan -> build\nbuild -> review: demo\nreview -> retro\nretro -> plan: next sprint\nreview -> build: rework\n",
       {{"Plan", "Build", ""}, {"Build", "Review", "demo"}, {"Review", "Retro", ""}, {"Retro", "Plan", "next sprint"}, {"Review", "Build", "rework"}},
       {}, false, 1},
      // ---- flowcharts with decisions and loops ----
      {"mermaid-login",
       "flowchart TD\n  start([Open app]) --> creds[Enter credentials]\n  creds --> check{Valid?}\n  check -->|yes| mfa{MFA on?}\n"
       "  check -->|no| tries{Tries left?}\n  tries -->|yes| creds\n  tries -->|no| locked[Locked out]\n"
       "  mfa -->|yes| code[Enter code]\n  mfa -->|no| home[Home]\n  code --> home\n",
       {{"Open app", "Enter credentials", ""}, {"Enter credentials", "Valid?", ""}, {"Valid?", "MFA on?", "yes"}, {"Valid?", "Tries left?", "no"},
        {"Tries left?", "Enter credentials", "yes"}, {"Tries left?", "Locked out", "no"}, {"MFA on?", "Enter code", "yes"},
        {"MFA on?", "Home", "no"}, {"Enter code", "Home", ""}},
       {}, true, 0},
      {"mermaid-incident",
       "flowchart TD\n  alert[Alert fires] --> ack{Acked in 5 min?}\n  ack -->|no| escalate[Page secondary]\n  escalate --> ack\n"
       "  ack -->|yes| triage[Triage]\n  triage --> sev{Severity?}\n  sev -->|SEV1| war[War room]\n  sev -->|SEV2| fix[Fix in hours]\n"
       "  sev -->|SEV3| ticket[Ticket]\n  war --> post[Postmortem]\n  fix --> post\n",
       {{"Alert fires", "Acked in 5 min?", ""}, {"Acked in 5 min?", "Page secondary", "no"}, {"Page secondary", "Acked in 5 min?", ""},
        {"Acked in 5 min?", "Triage", "yes"}, {"Triage", "Severity?", ""}, {"Severity?", "War room", "SEV1"}, {"Severity?", "Fix in hours", "SEV2"},
        {"Severity?", "Ticket", "SEV3"}, {"War room", "Postmortem", ""}, {"Fix in hours", "Postmortem", ""}},
       {}, true, 0},
      {"loan-approval",
       "apply: Application\nscore: Credit score\nscore.shape: diamond\nmanual: Manual review\napprove: Approve\ndecline: Decline\ndocs: Ask for documents\n"
       "apply -> score\nscore -> approve: above 700\nscore -> decline: below 500\nscore -> manual: in between\nmanual -> docs: missing\n"
       "docs -> manual: received\nmanual -> approve: ok\nmanual -> decline: not ok\n",
       {{"Application", "Credit score", ""}, {"Credit score", "Approve", "above 700"}, {"Credit score", "Decline", "below 500"},
        {"Credit score", "Manual review", "in between"}, {"Manual review", "Ask for documents", "missing"},
        {"Ask for documents", "Manual review", "received"}, {"Manual review", "Approve", "ok"}, {"Manual review", "Decline", "not ok"}},
       {}, false, 0},
      {"mermaid-deploy-rollback",
       "flowchart LR\n  build[Build image] --> canary[Canary 5%]\n  canary --> healthy{Healthy?}\n  healthy -->|yes| full[Roll out 100%]\n"
       "  healthy -->|no| rollback[Roll back]\n  rollback --> build\n  full --> watch{Errors up?}\n  watch -->|yes| rollback\n  watch -->|no| done[Done]\n",
       {{"Build image", "Canary 5%", ""}, {"Canary 5%", "Healthy?", ""}, {"Healthy?", "Roll out 100%", "yes"}, {"Healthy?", "Roll back", "no"},
        {"Roll back", "Build image", ""}, {"Roll out 100%", "Errors up?", ""}, {"Errors up?", "Roll back", "yes"}, {"Errors up?", "Done", "no"}},
       {}, true, 1},
      {"support-ticket",
       "new: New ticket\nbot: Bot answer\nbot.shape: diamond\nagent: Agent\nsolved: Solved\nreopen: Reopened\n"
       "new -> bot\nbot -> solved: resolved\nbot -> agent: escalate\nagent -> solved: fixed\nsolved -> reopen: customer replies\n"
       "reopen -> agent: assign\n",
       {{"New ticket", "Bot answer", ""}, {"Bot answer", "Solved", "resolved"}, {"Bot answer", "Agent", "escalate"}, {"Agent", "Solved", "fixed"},
        {"Solved", "Reopened", "customer replies"}, {"Reopened", "Agent", "assign"}},
       {}, false, 0},
      {"mermaid-retry-loop",
       "flowchart TD\n  request[Call API] --> ok{2xx?}\n  ok -->|yes| body[Parse body]\n  ok -->|no| retry{Retries left?}\n"
       "  retry -->|yes| pause[Wait backoff]\n  pause --> request\n  retry -->|no| fail[Give up]\n",
       {{"Call API", "2xx?", ""}, {"2xx?", "Parse body", "yes"}, {"2xx?", "Retries left?", "no"}, {"Retries left?", "Wait backoff", "yes"},
        {"Wait backoff", "Call API", ""}, {"Retries left?", "Give up", "no"}},
       {}, true, 0},
      {"password-reset",
       "direction: right\nforgot: Forgot password\nemail: Send email\nopened: Open link\nvalid: Link valid?\nvalid.shape: diamond\nset: Set new password\n"
       "expired: Link expired\nforgot -> email\nemail -> opened\nopened -> valid\nvalid -> set: yes\nvalid -> expired: no\nexpired -> email: resend\n",
       {{"Forgot password", "Send email", ""}, {"Send email", "Open link", ""}, {"Open link", "Link valid?", ""}, {"Link valid?", "Set new password", "yes"},
        {"Link valid?", "Link expired", "no"}, {"Link expired", "Send email", "resend"}},
       {}, false, 1},
      {"mermaid-code-review",
       "flowchart TD\n  pr[Open PR] --> ci{CI green?}\n  ci -->|no| fixci[Fix build]\n  fixci --> ci\n  ci -->|yes| rev{Approved?}\n"
       "  rev -->|changes| edit[Address comments]\n  edit --> ci\n  rev -->|yes| merge[Merge]\n",
       {{"Open PR", "CI green?", ""}, {"CI green?", "Fix build", "no"}, {"Fix build", "CI green?", ""}, {"CI green?", "Approved?", "yes"},
        {"Approved?", "Address comments", "changes"}, {"Address comments", "CI green?", ""}, {"Approved?", "Merge", "yes"}},
       {}, true, 0},
      {"game-loop",
       "init: Init\ninput: Read input\nupdate: Update world\nrender: Render\nquit: Quit?\nquit.shape: diamond\nexit: Exit\n"
       "init -> input\ninput -> update\nupdate -> render\nrender -> quit\nquit -> input: no\nquit -> exit: yes\n",
       {{"Init", "Read input", ""}, {"Read input", "Update world", ""}, {"Update world", "Render", ""}, {"Render", "Quit?", ""},
        {"Quit?", "Read input", "no"}, {"Quit?", "Exit", "yes"}},
       {}, false, 0},
      {"mermaid-triage-right",
       "flowchart LR\n  bug[Bug report] --> repro{Reproducible?}\n  repro -->|no| info[Ask for info]\n  info --> repro\n"
       "  repro -->|yes| prio{Priority}\n  prio -->|P0| hotfix[Hotfix]\n  prio -->|P1| sprint[Next sprint]\n  prio -->|P2| backlog[Backlog]\n",
       {{"Bug report", "Reproducible?", ""}, {"Reproducible?", "Ask for info", "no"}, {"Ask for info", "Reproducible?", ""},
        {"Reproducible?", "Priority", "yes"}, {"Priority", "Hotfix", "P0"}, {"Priority", "Next sprint", "P1"}, {"Priority", "Backlog", "P2"}},
       {}, true, 1},
      // ---- pipelines with labelled parallel edges ----
      {"rest-verbs",
       "direction: right\nclient: Client\napi: Orders API\ndb: Database\nclient -> api: GET /orders\nclient -> api: POST /orders\n"
       "client -> api: DELETE /orders/7\napi -> db: SELECT\napi -> db: INSERT\n",
       {{"Client", "Orders API", "GET /orders"}, {"Client", "Orders API", "POST /orders"}, {"Client", "Orders API", "DELETE /orders/7"},
        {"Orders API", "Database", "SELECT"}, {"Orders API", "Database", "INSERT"}},
       {}, false, 1},
      {"etl-stages",
       "extract: Extract\ntransform: Transform\nload: Load\nquarantine: Quarantine\n"
       "extract -> transform: rows\nextract -> transform: schema\ntransform -> load: clean rows\ntransform -> quarantine: bad rows\n"
       "quarantine -> transform: fixed rows\n",
       {{"Extract", "Transform", "rows"}, {"Extract", "Transform", "schema"}, {"Transform", "Load", "clean rows"},
        {"Transform", "Quarantine", "bad rows"}, {"Quarantine", "Transform", "fixed rows"}},
       {}, false, 0},
      {"mermaid-video-pipeline",
       "flowchart LR\n  upload[Upload] -->|original| transcode[Transcode]\n  transcode -->|1080p| cdn[CDN]\n  transcode -->|720p| cdn\n"
       "  transcode -->|thumbnails| store[Object store]\n  cdn -->|stats| analytics[Analytics]\n",
       {{"Upload", "Transcode", "original"}, {"Transcode", "CDN", "1080p"}, {"Transcode", "CDN", "720p"}, {"Transcode", "Object store", "thumbnails"},
        {"CDN", "Analytics", "stats"}},
       {}, true, 1},
      {"request-reply",
       "direction: right\nbrowser: Browser\nserver: Server\ncache: Cache\nbrowser -> server: request\nserver -> browser: response\n"
       "server -> cache: get\ncache -> server: hit\n",
       {{"Browser", "Server", "request"}, {"Server", "Browser", "response"}, {"Server", "Cache", "get"}, {"Cache", "Server", "hit"}}, {}, false, 1},
      {"log-shipping",
       "app: App\nagent: Log agent\nqueue: Queue\nsearch: Search cluster\narchive: Cold archive\n"
       "app -> agent: stdout\napp -> agent: files\nagent -> queue: batches\nqueue -> search: index\nqueue -> archive: compress\n"
       "search -> archive: rollover\n",
       {{"App", "Log agent", "stdout"}, {"App", "Log agent", "files"}, {"Log agent", "Queue", "batches"}, {"Queue", "Search cluster", "index"},
        {"Queue", "Cold archive", "compress"}, {"Search cluster", "Cold archive", "rollover"}},
       {}, false, 0},
      {"mermaid-ml-training",
       "flowchart TD\n  data[Dataset] -->|train split| train[Train]\n  data -->|eval split| eval[Evaluate]\n  train -->|checkpoint| eval\n"
       "  eval -->|metrics| registry[Model registry]\n  train -->|logs| tb[Dashboard]\n",
       {{"Dataset", "Train", "train split"}, {"Dataset", "Evaluate", "eval split"}, {"Train", "Evaluate", "checkpoint"},
        {"Evaluate", "Model registry", "metrics"}, {"Train", "Dashboard", "logs"}},
       {}, true, 0},
      {"chat-fanout",
       "direction: right\nsender: Sender\nhub: Chat hub\nalice: Alice\nbob: Bob\ncarol: Carol\n"
       "sender -> hub: message\nhub -> alice: deliver\nhub -> bob: deliver\nhub -> carol: deliver\nalice -> hub: read receipt\n"
       "bob -> hub: typing\n",
       {{"Sender", "Chat hub", "message"}, {"Chat hub", "Alice", "deliver"}, {"Chat hub", "Bob", "deliver"}, {"Chat hub", "Carol", "deliver"},
        {"Alice", "Chat hub", "read receipt"}, {"Bob", "Chat hub", "typing"}},
       {}, false, 1},
      {"build-graph",
       "src: Sources\ncompile: Compile\nlinker: Link\ntest: Test\npackage: Package\n"
       "src -> compile: .cpp\nsrc -> compile: .h\ncompile -> linker: objects\nlinker -> test: binary\nlinker -> package: binary\n"
       "test -> package: report\n",
       {{"Sources", "Compile", ".cpp"}, {"Sources", "Compile", ".h"}, {"Compile", "Link", "objects"}, {"Link", "Test", "binary"},
        {"Link", "Package", "binary"}, {"Test", "Package", "report"}},
       {}, false, 0},
      {"mermaid-payment-flow",
       "flowchart LR\n  shop[Shop] -->|authorize| psp[Payment provider]\n  psp -->|authorized| shop\n  shop -->|capture| psp\n"
       "  psp -->|payout| bank[Bank]\n  bank -->|statement| shop\n",
       {{"Shop", "Payment provider", "authorize"}, {"Payment provider", "Shop", "authorized"}, {"Shop", "Payment provider", "capture"},
        {"Payment provider", "Bank", "payout"}, {"Bank", "Shop", "statement"}},
       {}, true},
      {"dns-resolution",
       "stub: Stub resolver\nrecursive: Recursive resolver\nroot: Root server\ntld: TLD server\nauth: Authoritative\n"
       "stub -> recursive: query\nrecursive -> root: NS?\nrecursive -> tld: NS?\nrecursive -> auth: A?\nauth -> recursive: answer\n"
       "recursive -> stub: answer\n",
       {{"Stub resolver", "Recursive resolver", "query"}, {"Recursive resolver", "Root server", "NS?"}, {"Recursive resolver", "TLD server", "NS?"},
        {"Recursive resolver", "Authoritative", "A?"}, {"Authoritative", "Recursive resolver", "answer"},
        {"Recursive resolver", "Stub resolver", "answer"}}},
  };
  std::vector<Case> cases;
  for (const Diagram& diagram : diagrams) {
    Case c{.name = diagram.name, .source = diagram.source, .mermaid = diagram.mermaid, .with_containers = !diagram.titles.empty()};
    drawn::expect_edges(c, diagram.edges);
    c.want.titles = diagram.titles;
    c.want.flow = diagram.flow;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(LayoutCorpus, EveryRouteCanBeFollowed) {
  const std::vector<Case> cases = corpus();
  ASSERT_GE(cases.size(), 40u);
  drawn::Counts of[2];  // of the layered provider and of the dagre-style one
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> layouts = c.with_containers ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{2, 0};
    for (const std::uint8_t layout : layouts) {
      const auto svg = drawn::rendered(c, layout);
      ASSERT_TRUE(svg.has_value()) << c.name << ": " << svg.error();
      const drawn::Findings found = drawn::check(drawn::read_drawing(*svg), c.want);
      of[layout == 0 ? 0 : 1] += found.counts;
      std::string notes;
      for (const std::string& n : found.notes) notes += "\n  " + n;
      const std::string where = c.name + " (layout " + std::to_string(layout) + "): " + found.counts.text() + notes + "\n" + c.source;
      EXPECT_EQ(found.counts.total(), 0u) << where;
      // Each label by its own edge; no route along a box it does not join or through a container's
      // title; no loop's label inside another loop; every edge back leaves its node by a side facing
      // its target; no two routes meet at a bend of either; no run along a container's side; no
      // crossing by an end or a corner; no two labels' routes side by side closer than a track.
      EXPECT_EQ(found.counts.labels_astray + found.counts.along_borders + found.counts.through_titles +
                    found.counts.loop_labels_inside + found.counts.back_edges_away + found.counts.bends_touching +
                    found.counts.along_containers + found.counts.crossings_near_ends + found.counts.labelled_runs_close,
                0u)
          << where;
    }
  }
  // Every count, by provider.
  for (const std::size_t p : {0u, 1u}) {
    std::printf("[ layout corpus ] %s provider: %s\n", p == 0 ? "layered" : "dagre-style", of[p].text().c_str());
  }
}

// Every Mermaid input of the corpus means what Mermaid draws of it.
TEST(LayoutCorpus, MermaidInputsMeanWhatMermaidDraws) {
  orvex_diagrams_import::mermaid_drawn::expect_mermaid_cases_drawn(corpus());
}

}  // namespace
}  // namespace orvex_diagrams_core
