# SPDX-License-Identifier: MIT
"""The Python page's soundfile example runs as written: PCM files come out as
`dcr --wide IN OUT` writes them, float files by the float rule, and a kind
it does not take is refused."""
import os

from page_examples import assert_cleaned, examples, run_example, write_8_bit, write_inputs


def test_the_page_has_both_examples():
    code = examples()
    assert len(code) == 2
    lines = [line for line in code[0].strip().splitlines() if line and not line.startswith("#")]
    assert len(lines) <= 12 and "remove_dc" in code[0]
    assert "LocalCluster(n_workers=4" in code[1]


def test_soundfile_example_cleans_pcm_and_float_files(files, tmp_path):
    code = examples()[0]
    for path_in in write_inputs(files, str(tmp_path / "in")):
        path_out = str(tmp_path / ("out-" + os.path.basename(path_in)))
        run_example(code, str(tmp_path), path_in, path_out)
        assert_cleaned(files, path_in, path_out)


def test_soundfile_example_refuses_what_it_does_not_take(tmp_path):
    path_in = write_8_bit(str(tmp_path))
    path_out = tmp_path / "out.wav"
    _, err = run_example(examples()[0], str(tmp_path), path_in, path_out, status=1)
    assert "PCM_U8 samples" in err
    assert not path_out.exists()
