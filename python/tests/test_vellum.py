import json, os, random, subprocess
import pytest
import vellum

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
TOOL = os.environ.get("VELLUM_TOOL", os.path.join(ROOT, "build", "tools", "vellum"))
TYPESTRING = os.path.join(ROOT, "examples", "cluster.typestring")
DATA = os.path.join(ROOT, "examples", "cluster.data")


def tool(*args):
    return subprocess.run([TOOL, *args], check=True, capture_output=True, text=True).stdout.strip()


def test_example_reads_as_the_tool_shows_it():
    ts, data = open(TYPESTRING, "rb").read(), open(DATA, "rb").read()
    [entry] = vellum.decode_typestring(ts)
    assert entry["notation"] == tool("typestring", "decode", "@" + TYPESTRING)
    assert entry["names"] == ["count", "samples", "label"]
    for named in ([], ["--named"]):
        shown = json.loads(tool("data", "decode", "--typestring", "@" + TYPESTRING, "@" + DATA, *named))
        value = vellum.decode_data(ts, data, named=bool(named))
        assert value == shown
        assert vellum.encode_data(ts, value) == data
    assert vellum.encode_typestring(entry["notation"]).hex() == tool("typestring", "encode", entry["notation"])


def test_random_values_round_trip():
    seed = int(os.environ.get("VELLUM_SEED", "20261207"))
    rng = random.Random(seed)
    for _ in range(50):
        value = [rng.randrange(-2**31, 2**31), [rng.uniform(-1e9, 1e9) for _ in range(rng.randrange(4))],
                 "".join(chr(rng.randrange(32, 0x3000)) for _ in range(rng.randrange(8))), rng.random() < 0.5]
        flat = vellum.encode_data("{iL,[1,fD],S,B}", value)
        assert vellum.decode_data("{iL,[1,fD],S,B}", flat) == value, f"seed {seed}"
    assert flat.hex() == tool("data", "encode", "{iL,[1,fD],S,B}", json.dumps(value)), f"seed {seed}"


@pytest.mark.parametrize("call", [
    lambda: vellum.decode_typestring(b"\0\0\0\1\0\5\0\x99\0\0\1\0\0"),
    lambda: vellum.encode_typestring("{iL"),
    lambda: vellum.decode_data("S", b"\0\0\0\5a"),
    lambda: vellum.decode_data("iL", b"\0\0\0\1\1"),
    lambda: vellum.encode_data("iB", 128),
    lambda: vellum.encode_data("[1#,2147483646,iQ]", []),
    lambda: vellum.decode_data("{iB,iB}", memoryview(b"\1\2\3\4")[::2]),
], ids=["damaged type string", "bad notation", "truncated data", "trailing byte", "out of range", "huge default",
        "bytes with gaps"])
def test_bad_input_raises_value_error(call):
    with pytest.raises(ValueError):
        call()
