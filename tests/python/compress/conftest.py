"""The codec tests' sample fixture."""
import pytest

from codec_inputs import INPUTS


@pytest.fixture(params=sorted(INPUTS), name="sample")
def sample_fixture(request):
    return INPUTS[request.param]
