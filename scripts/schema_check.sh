#!/bin/sh
# schema_check.sh SCHEMA FILE...: validates GenApi descriptions with xmllint; exit 77 (a skip for
# CTest) with the reason when the schema or xmllint is not there.
schema=$1
shift
if [ ! -f "$schema" ]; then
  echo "skipped: GenApi schema not found at $schema (configure with -DZT_GENAPI_SCHEMA=<path to GenApiSchema_Version_1_1.xsd>)"
  exit 77
fi
if ! command -v xmllint >/dev/null 2>&1; then
  echo "skipped: xmllint not installed (Debian package libxml2-utils)"
  exit 77
fi
exec xmllint --noout --schema "$schema" "$@"
