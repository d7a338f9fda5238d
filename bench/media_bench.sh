#!/usr/bin/env bash
# Photo processing and video uploads:
# 1. A 12-megapixel JPEG (4000 x 3000) into preview (1200 x 900, q82) and
#    thumbnail (300 x 300, q75): our processing against vipsthumbnail and
#    ImageMagick's convert making the same two files; wall time (best of
#    BENCH_RUNS) and peak resident memory. Targets: <= 1.5x vipsthumbnail,
#    >= 3x faster than convert, <= 150 MB peak.
# 2. A ~100 MiB video uploaded to the real server: its anonymous memory
#    (RssAnon) before and at its highest during the upload (target: flat).
# 3. Photo uploads to the real server, each case on a fresh server whose
#    peak resident memory (VmHWM, reset just before) grows only by that
#    case: a hostile 10000 x 10000 16-bit RGBA PNG (under a megabyte, 800 MB
#    decoded), other hostile headers, a 100-megapixel 8-bit RGBA PNG, the
#    12-megapixel JPEG, and eight hostile or eight 100-megapixel uploads at
#    once. Targets: <= 64 MB growth for any single image, <= 200 MB for
#    eight hostile ones at once; the 12-megapixel JPEG no slower and no
#    larger than before (run this script on the older build to compare).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=${1:-build}
runs=${BENCH_RUNS:-5}
port=${BENCH_PORT:-19091}
at_once=${BENCH_AT_ONCE:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build_dir/bin"
[[ "$build_dir" = /* ]] && bin="$build_dir/bin"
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

ours() { "$bin/media_process" "$photo" "$tmp/p.jpg" "$tmp/t.jpg"; }
vthumb() {
  vipsthumbnail "$photo" --size 1200x1200 -o "$tmp/vp.jpg[Q=82]" &&
    vipsthumbnail "$photo" --size 300x300 --smartcrop centre -o "$tmp/vt.jpg[Q=75]"
}
magick() {
  convert "$photo" -filter Lanczos -resize 1200x1200 -quality 82 "$tmp/mp.jpg" &&
    convert "$photo" -filter Lanczos -resize '300x300^' -gravity center -extent 300x300 -quality 75 "$tmp/mt.jpg"
}
export -f ours vthumb magick
export bin photo tmp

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

# --- photo uploads: memory and time per case, each on a fresh server ---
# Pictures of one repeated 64 x 64 tile of noise (a blank one compresses
# further still): small files that decode to a great many bytes.
vips black "$tmp/tile1.v" 1 1 --bands 4
vips cast "$tmp/tile1.v" "$tmp/tile16.v" ushort
vips copy "$tmp/tile16.v" "$tmp/tile16rgb.v" --interpretation rgb16
vips gaussnoise "$tmp/n.v" 64 64 --mean 128 --sigma 60
vips bandjoin "$tmp/n.v $tmp/n.v $tmp/n.v $tmp/n.v" "$tmp/n4.v"
vips cast "$tmp/n4.v" "$tmp/n4u.v" uchar
vips copy "$tmp/n4u.v" "$tmp/tile8.v" --interpretation srgb
vips extract_band "$tmp/tile8.v" "$tmp/tile8rgb.v" 0 --n 3
vips zoom "$tmp/tile16rgb.v" "$tmp/hostile16.png" 10000 10000
vips zoom "$tmp/tile8.v" "$tmp/interlaced.png[interlace]" 156 156
vips zoom "$tmp/tile8rgb.v" "$tmp/progressive.jpg[interlace]" 156 156
vips zoom "$tmp/tile8.v" "$tmp/big8.png" 156 156
for f in hostile16.png interlaced.png progressive.jpg big8.png; do
  echo "input: $(vipsheader "$tmp/$f") $(stat -c %s "$tmp/$f") bytes"
done

status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
# Uploads `file` `count` times at once to a fresh server, `rounds` times
# over (one server each), and prints the answers, the slowest upload of the
# best round and the largest growth of the server's peak memory.
upload_case() {
  local name=$1 file=$2 count=$3 rounds=${4:-1} i r best="" grown=0
  for r in $(seq "$rounds"); do
    restart_server "$build_dir" "$port" JWT_SECRET=bench-jwt-secret
    sleep 0.5
    echo 5 > "/proc/$pid/clear_refs" 2>/dev/null || true  # peak := now
    local base uploads=() slowest
    base=$(status_kb VmRSS)
    for i in $(seq "$count"); do
      curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -H "Authorization: Bearer $token" \
        -F "file=@$file;filename=photo" "http://127.0.0.1:$port/api/trips/$trip/photos" > "$tmp/answer.$r.$i" &
      uploads+=($!)
    done
    wait "${uploads[@]}" || true
    slowest=$(cat "$tmp"/answer.$r.* | cut -d' ' -f2 | sort -n | tail -n 1)
    if [ -z "$best" ] || awk "BEGIN{exit !($slowest < $best)}"; then best=$slowest; fi
    grown=$(awk "BEGIN{g = $(status_kb VmHWM) - $base; print (g > $grown) ? g : $grown}")
  done
  local codes
  codes=$(cat "$tmp"/answer.* | cut -d' ' -f1 | sort | uniq -c | awk '{printf "%s%sx%s", sep, $1, $2; sep=","}')
  rm -f "$tmp"/answer.*
  printf '%-34s %12s %9.3f %10.1f\n' "$name" "$codes" "$best" "$(awk "BEGIN{print $grown/1024}")"
}
trip=$(sqlite3 "$db" "SELECT id FROM trips WHERE title = 'Video trip'")
printf '%-34s %12s %9s %10s\n' "photo upload" "HTTP" "slowest s" "peak +MB"
upload_case "16-bit RGBA PNG, 10000 x 10000" "$tmp/hostile16.png" 1
upload_case "interlaced RGBA PNG, 9984^2" "$tmp/interlaced.png" 1
upload_case "progressive JPEG, 9984^2" "$tmp/progressive.jpg" 1
upload_case "8-bit RGBA PNG, 9984^2 (99.7 MP)" "$tmp/big8.png" 1
upload_case "12 MP JPEG (best of $runs)" "$photo" 1 "$runs"
upload_case "$at_once x 12 MP JPEG at once" "$photo" "$at_once"
upload_case "$at_once x 16-bit RGBA PNG at once" "$tmp/hostile16.png" "$at_once"
upload_case "$at_once x 8-bit RGBA PNG at once" "$tmp/big8.png" "$at_once"
echo "targets: <= 64 MB for any single image, <= 200 MB for $at_once hostile ones at once"
