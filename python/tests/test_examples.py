# SPDX-License-Identifier: MIT
"""The README's soundfile example runs as written and writes what
`dcr IN OUT` writes."""
import os

from readme_examples import assert_same_as_command, examples, run_example, write_inputs


def test_the_readme_has_both_examples():
    code = examples()
    assert len(code) == 2
    lines = code[0].strip().splitlines()
    assert len(lines) <= 10 and "remove_dc" in code[0]
    assert "LocalCluster(n_workers=4" in code[1]


def test_soundfile_example_matches_the_command(files, tmp_path):
    code = examples()[0]
    for path_in in write_inputs(files, str(tmp_path / "in")):
        path_out = str(tmp_path / ("out-" + os.path.basename(path_in)))
        run_example(code, str(tmp_path), path_in, path_out)
        assert_same_as_command(files, path_in, path_out)
