#!/usr/bin/env bash
# Photo processing and video uploads:
# 1. A 12-megapixel JPEG (4000 x 3000) into preview (1200 x 900, q82) and
#    thumbnail (300 x 300, q75): our processing against vipsthumbnail and
#    ImageMagick's convert making the same two files; wall time (best of
#    BENCH_RUNS) and peak resident memory. Targets: <= 1.5x vipsthumbnail,
#    >= 3x faster than convert, <= 150 MB peak.
# 2. A ~100 MiB video uploaded to the real server: its anonymous memory
#    (RssAnon) before and at its highest during the upload (target: flat).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
runs=${BENCH_RUNS:-5}
port=${BENCH_PORT:-19091}
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

photo=$tmp/photo.jpg
# Detail everywhere (noise; BENCH_NOISE=40 makes a 17 MB worst case), so the
# JPEG is about the size of a camera's 12-megapixel photo.
for b in r g b; do vips gaussnoise "$tmp/$b.v" 4000 3000 --sigma ${BENCH_NOISE:-12} --mean 128; done
vips bandjoin "$tmp/r.v $tmp/g.v $tmp/b.v" "$tmp/rgb.v"
vips cast "$tmp/rgb.v" "$tmp/rgb8.v" uchar
vips copy "$tmp/rgb8.v" "$photo[Q=90]" --interpretation srgb
echo "input: $(vipsheader "$photo") $(stat -c %s "$photo") bytes"

# Best wall time (s) and highest peak RSS (KB) of a command over $runs runs.
measure() {
  local best="" peak=0 out
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null 2>&1 || true
    out=$(tail -n 1 "$tmp/time")
    local t=${out% *} m=${out#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

ours() { "$root/$build_dir/bin/media_process" "$photo" "$tmp/p.jpg" "$tmp/t.jpg"; }
vthumb() {
  vipsthumbnail "$photo" --size 1200x1200 -o "$tmp/vp.jpg[Q=82]" &&
    vipsthumbnail "$photo" --size 300x300 --smartcrop centre -o "$tmp/vt.jpg[Q=75]"
}
magick() {
  convert "$photo" -filter Lanczos -resize 1200x1200 -quality 82 "$tmp/mp.jpg" &&
    convert "$photo" -filter Lanczos -resize '300x300^' -gravity center -extent 300x300 -quality 75 "$tmp/mt.jpg"
}
export -f ours vthumb magick
export root build_dir photo tmp

read -r t_ours m_ours < <(measure bash -c ours)
read -r t_vips m_vips < <(measure bash -c vthumb)
read -r t_im m_im < <(measure bash -c magick)
echo "outputs: ours $(vipsheader "$tmp/p.jpg" | cut -d' ' -f2) + $(vipsheader "$tmp/t.jpg" | cut -d' ' -f2)"
printf '%-28s %8s %10s\n' "12 MP -> preview + thumb" "best s" "peak MB"
printf '%-28s %8s %10.1f\n' "wanderkin" "$t_ours" "$(awk "BEGIN{print $m_ours/1024}")"
printf '%-28s %8s %10.1f\n' "vipsthumbnail (x2)" "$t_vips" "$(awk "BEGIN{print $m_vips/1024}")"
printf '%-28s %8s %10.1f\n' "convert (x2)" "$t_im" "$(awk "BEGIN{print $m_im/1024}")"
awk "BEGIN{printf \"ratio to vipsthumbnail: %.2fx (target <= 1.5x); convert / ours: %.1fx (target >= 3x)\n\", $t_ours/$t_vips, $t_im/$t_ours}"

# --- a 100 MiB video upload against the running server ---
start_bench_server "$build_dir" "$port"
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work" "$tmp"' EXIT
sqlite3 -bail "$db" <<SQL
.timeout 5000
BEGIN;
CREATE TEMP TABLE ids AS SELECT $uuid AS g, $uuid AS t, (SELECT id FROM users WHERE email = '$email') AS u;
INSERT INTO groups (id, name, created_by, created_at) SELECT g, 'Bench', u, '$now' FROM ids;
INSERT INTO group_members (id, group_id, user_id, nickname, role, created_at) SELECT $uuid, g, u, '', 'owner', '$now' FROM ids;
INSERT INTO trips (id, user_id, title, destination, status, cover_photo_url, ai_suggestions, group_id, uid,
                   origin_server_id, created_at, updated_at)
  SELECT t, u, 'Video trip', '', 'planning', '', '{}', g, $uuid, '', '$now', '$now' FROM ids;
COMMIT;
SQL
trip=$(sqlite3 "$db" "SELECT id FROM trips WHERE title = 'Video trip'")
# 100 MiB less a little room for the form's framing (the body limit is 100 MiB).
head -c $((100 * 1024 * 1024 - 4096)) /dev/urandom > "$tmp/video.mp4"
anon() { awk '/RssAnon/ {print $2}' "/proc/$pid/status"; }
# Raises `peak` to the server's highest RssAnon while process $1 runs.
watch_peak() {
  while kill -0 "$1" 2>/dev/null; do
    now_kb=$(anon)
    [ "$now_kb" -gt "$peak" ] && peak=$now_kb
    sleep 0.02
  done
}
before=$(anon)
peak=$before
curl -sS -o "$tmp/up.json" -w '%{http_code}' -H "Authorization: Bearer $token" \
  -F "file=@$tmp/video.mp4;filename=clip.mp4" "http://127.0.0.1:$port/api/trips/$trip/videos" > "$tmp/code" &
cpid=$!
watch_peak $cpid
wait $cpid || true
echo "~100 MiB video upload: HTTP $(cat "$tmp/code"); server RssAnon before ${before} KB, peak during ${peak} KB (+$((peak - before)) KB)"
id=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' "$tmp/up.json")
before=$(anon)
peak=$before
curl -sS -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/photos/$id/file" &
cpid=$!
watch_peak $cpid
echo "~100 MiB video download: server RssAnon before ${before} KB, peak during ${peak} KB (+$((peak - before)) KB)"
