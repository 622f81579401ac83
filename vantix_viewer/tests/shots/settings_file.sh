#!/bin/sh
# The settings file as users meet it:
# 1. one syntax error (a trailing comma): the viewer keeps the file byte for byte, puts a copy of it
#    beside it as config.json.unreadable, says so in the window and writes nothing over it;
# 2. two viewers on one settings file: the first changes a setting, the second clears the recent
#    list and ends, then the first ends; the file holds both changes (the one ending last used to
#    write back the list the other had cleared);
# 3. another program holds the settings' lock: the save writes nothing and the window says so;
# 4. the save as the window closes fails too: said on the terminal (status 1) and at the next start.
# settings_file.sh <xvfb-run> <viewer_shot> <steps folder> <out folder> <producer> <file_lock_holder>
xvfb=$1 shot=$2 steps=$3 out=$4 cti=$5 holder_program=$6
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$out"
mkdir -p "$out" || exit 1

bad="$out/bad_config.json"
printf '{\n\t"recentFiles": ["/opt/cams/a.cti"],\n\t"imageSaveQuality": 80,\n}\n' >"$bad"
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/settings_unreadable.steps" --out "$out/unreadable" \
  --cti "$cti" --config "$bad" || fail "the viewer on a settings file with a syntax error"
cfg="$out/unreadable/config/vantix_viewer/config.json"
cmp "$bad" "$cfg" || fail "the settings file was changed"
cmp "$bad" "$cfg.unreadable" || fail "no copy of the settings file beside it"
echo "ok: a settings file with a syntax error is kept byte for byte, with its copy beside it"

shared="$out/shared/vantix_viewer"
mkdir -p "$shared" || exit 1
printf '{\n\t"recentFiles": ["/opt/cams/a.cti", "/opt/cams/b.cti"],\n\t"featureNameFrom": "DisplayName"\n}\n' \
  >"$shared/config.json"
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/settings_first.steps" --out "$out/first" \
  --cti "$cti" --config-home "$out/shared" &
first=$!
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/settings_second.steps" --out "$out/second" \
  --cti "$cti" --config-home "$out/shared"
second_rc=$?
echo done >"$out/second_done"
wait $first
first_rc=$?
[ $second_rc -eq 0 ] || fail "the second viewer"
[ $first_rc -eq 0 ] || fail "the first viewer"
grep -q '"featureNameFrom": "Name"' "$shared/config.json" || { cat "$shared/config.json"; fail "the first viewer's change was lost"; }
grep -q '"recentFiles": \[\]' "$shared/config.json" || { cat "$shared/config.json"; fail "the cleared recent list came back"; }
echo "ok: two viewers on one settings file keep both changes"

locked="$out/locked/vantix_viewer"
mkdir -p "$locked" || exit 1
printf '{\n\t"featureNameFrom": "DisplayName"\n}\n' >"$locked/config.json"
cp "$locked/config.json" "$out/locked_before.json"
"$holder_program" "$locked/config.json" "$out/held" &
holder=$!
tries=0
until [ -f "$out/held" ]; do
  tries=$((tries + 1))
  [ $tries -le 600 ] || { kill $holder; fail "the lock holder did not start"; }
  sleep 0.1
done
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/settings_locked.steps" --out "$out/locked_run" \
  --cti "$cti" --config-home "$out/locked" 2>"$out/locked_run.err"
locked_rc=$?
kill $holder
wait $holder 2>/dev/null
grep -q '^ok: no QML warning' "$out/locked_run.err" || { cat "$out/locked_run.err"; fail "the viewer whose settings' lock another program holds"; }
! grep -q '^FAILED' "$out/locked_run.err" || { grep '^FAILED' "$out/locked_run.err"; fail "a step of the locked run"; }
cmp "$out/locked_before.json" "$locked/config.json" || fail "the settings were written while another program held the lock"
echo "ok: a save while another program holds the lock writes nothing and says so"
# 4. The save as the window closed failed too (the lock still held): said on the terminal, the
#    program ends with status 1, and the next start says it at the top of its window.
[ $locked_rc -eq 1 ] || fail "the viewer ended with status $locked_rc after its settings were not saved"
grep -q "^vantix_viewer: the settings were not saved: .*config.json is being written by another program" \
  "$out/locked_run.err" || { cat "$out/locked_run.err"; fail "the failed save at exit was not said on the terminal"; }
"$xvfb" -a -s "-screen 0 1920x1080x24" "$shot" --script "$steps/settings_next_start.steps" --out "$out/locked_run" \
  --cti "$cti" --config-home "$out/locked" || fail "the next start after a failed save at exit"
echo "ok: a save that failed at exit is said on the terminal and at the next start"
