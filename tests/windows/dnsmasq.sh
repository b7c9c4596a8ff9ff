#!/usr/bin/env bash
# The dnsmasq of the Windows DNS tests, started outside Wine by a CTest fixture
# on a fixed loopback address and port. It serves the records of TestZoneRecords()
# (tests/dns/DnsTestPeers.cpp), with the options of tools/dnsmasq/DnsmasqCommand.cpp;
# the tests find it in VKTEST_DNSMASQ_PEER.
# Usage: dnsmasq.sh start DIR ADDRESS PORT | dnsmasq.sh stop DIR
set -euo pipefail
action=$1
dir=$2

stop_dnsmasq() {
  if [[ -f $dir/dnsmasq.pid ]]; then
    kill -TERM "$(cat "$dir/dnsmasq.pid")" 2>/dev/null || true
    rm -f "$dir/dnsmasq.pid"
  fi
}

if [[ $action == stop ]]; then
  stop_dnsmasq
  exit 0
fi

address=$3
port=$4
stop_dnsmasq
mkdir -p "$dir"
args=(--conf-file=/dev/null --keep-in-foreground --no-resolv --no-hosts --no-poll --pid-file=
  --log-facility=- --bind-interfaces "--listen-address=$address" "--port=$port")
if [[ $EUID == 0 ]]; then
  args+=(--user=root)  # inside a namespace there is nobody to drop to
fi
# TestZoneRecords(): one.test, target.test (two addresses) and alias.test, a CNAME of it.
args+=(--local=/test/ --host-record=one.test,192.0.2.10 --host-record=target.test,192.0.2.21
  --host-record=target.test,192.0.2.22 --cname=alias.test,target.test)
dnsmasq=$(command -v dnsmasq || echo /usr/sbin/dnsmasq)
# Its output goes to a file: CTest waits for every holder of the test's pipes.
"$dnsmasq" "${args[@]}" >"$dir/dnsmasq.log" 2>&1 </dev/null &
echo $! >"$dir/dnsmasq.pid"
for _ in $(seq 200); do
  grep -q 'started' "$dir/dnsmasq.log" 2>/dev/null && exit 0
  kill -0 "$(cat "$dir/dnsmasq.pid")" 2>/dev/null || break
  sleep 0.05
done
echo "dnsmasq.sh: dnsmasq did not start on $address:$port: $(cat "$dir/dnsmasq.log")" >&2
stop_dnsmasq
exit 1
