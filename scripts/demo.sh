#!/usr/bin/env bash
# The main job: kestrune guarding a real SQLite database through isql.
# Learns a few statements, switches the data source to Block, and shows an
# injected statement refused with its diagnostic and its alert's log line.
# Leaves its ODBC configuration in demo/ (see the README) for further trying;
# an earlier demo/ is moved aside, not removed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrune -j"$(nproc)" >/dev/null

demo=$root/demo
# A demo/ left from an earlier run may hold what its user added: kept aside,
# never removed.
if [ -e "$demo" ]; then
  kept=$demo.$(date +%Y%m%d-%H%M%S)
  mv "$demo" "$kept"
  echo "The earlier demo/ is kept as ${kept#"$root"/}/"
fi
mkdir -p "$demo/rules"
sqlite_driver=$(find /usr/lib -name libsqlite3odbc.so -print -quit)

# Leave Threading out of the driver entry: at 3, the Driver Manager would hold
# one global lock across every call into kestrune, and kestrune's own calls
# back into it would wait for ever.
cat > "$demo/odbcinst.ini" <<INI
[Kestrune]
Description=kestrune guarding driver
Driver=$root/$build/odbc/libkestrune.so

[SQLite3]
Description=SQLite3 ODBC driver
Driver=$sqlite_driver
INI

write_odbc_ini() {
  cat > "$demo/odbc.ini" <<INI
[shop]
Driver=Kestrune
url=shop_real
mode=$1
err_mode=1
rules_dir=$demo/rules
log=$demo/alerts.log

[shop_real]
Driver=SQLite3
Database=$demo/shop.db
INI
}

export ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini LANG=C.UTF-8

sql() {  # runs the statements on standard input through kestrune
  timeout 60 isql -v -b -m16 shop 2>&1 | sed 's/^/    /'
}

echo "== Learn mode: the application's own statements become rules; a value that"
echo "   differs from the one learnt widens its rule to any value"
write_odbc_ini 0
sql <<'SQL'
CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT, city TEXT)
INSERT INTO customer (id, name, city) VALUES (1, 'Ada', 'London')
INSERT INTO customer (id, name, city) VALUES (2, 'Grace', 'Arlington')
SELECT name, city FROM customer WHERE id = 1
SELECT name, city FROM customer WHERE id = 2
SELECT name, city FROM customer WHERE name = 'Ada'
SELECT name, city FROM customer WHERE name = 'Grace'
SQL

echo
echo "== The rules directory: one file per statement shape"
ls -l "$demo/rules" | sed 's/^/    /'

echo
echo "== Block mode: known shapes with new values pass"
write_odbc_ini 2
sql <<'SQL'
INSERT INTO customer (id, name, city) VALUES (3, 'Linus', 'Helsinki')
SELECT name, city FROM customer WHERE name = 'Linus'
SQL

echo
echo "== Block mode: an injected statement is refused (isql speaks ODBC 2, so the"
echo "   Driver Manager shows it SQLSTATE 42000 as 37000)"
sql <<'SQL' || true
SELECT name, city FROM customer WHERE name = 'x' OR 1=1
SQL

echo
echo "== The alert's log line ($demo/alerts.log)"
sed 's/^/    /' "$demo/alerts.log"

echo
echo "Try more: export ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini; isql -v shop"
echo "(shop is in Block mode now: set mode=0 in $demo/odbc.ini to learn more)"
