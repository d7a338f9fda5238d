# Shared by the load scripts: start the real server in a temporary data
# folder and wait until it answers. Sets `work` (the folder) and `pid`; the
# server and the folder go away when the script exits.
# Usage: start_server <build dir> <port> [VAR=value ...]
start_server() {
  work=$(mktemp -d)
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
  launch_server "$@"
}

# Stops the server and starts it again on the same data folder, with the
# settings given. Usage: restart_server <build dir> <port> [VAR=value ...]
restart_server() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  launch_server "$@"
}

launch_server() {
  local build_dir=$1 port=$2
  shift 2
  local root binary
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # A build folder given relative to the project, or anywhere by its full path.
  binary="$root/$build_dir/bin/wanderkin-backend"
  [[ "$build_dir" = /* ]] && binary="$build_dir/bin/wanderkin-backend"
  env PORT="$port" BIND_ADDR=127.0.0.1 DATA_DIR="$work/data" HOME="$work" "$@" \
    "$binary" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    if curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; then
      # Another server may hold the port while ours has already given up.
      kill -0 "$pid" 2>/dev/null && return 0
      echo "server exited at start (port $port in use?)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "server did not start on port $port" >&2
  return 1
}

# For scripts that seed the database with sqlite3: a personal API token and
# its stored hash, a fixed creation time, and a random version-4 id in SQL.
token="wk_$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
hash=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
now="2025-01-01 00:00:00.000000+00:00"
uuid="(lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2)
  || '-' || substr('89ab', 1 + abs(random()) % 4, 1) || substr(lower(hex(randomblob(2))), 2) || '-'
  || lower(hex(randomblob(6))))"

# The server with an administrator (`email`) holding the personal API token
# `token`; sets `db`, the database to seed.
# Usage: start_bench_server <build dir> <port>
email=bench@example.test
start_bench_server() {
  start_server "$1" "$2" ADMIN_EMAIL=$email ADMIN_PASSWORD=bench-password-1 JWT_SECRET=bench-jwt-secret
  db="$work/data/wanderkin.db"
  sqlite3 -bail "$db" ".timeout 5000" "UPDATE users SET api_token_hash = '$hash' WHERE email = '$email'"
}
