#!/usr/bin/python3
"""Generates tiny BERT-like sentence-embedding models for tests and
benchmarks, with golden data computed here, independently of the editor:

    /usr/bin/python3 tools/make_tiny_embedding_model.py \
        --tokenizer tests/memory/data/tokenizer.json --out DIR

DIR/<variant>/ gets model.onnx and a copy of the tokenizer.json; DIR/golden.json
gets, for each sample text, the token ids of a reference tokenizer written
below (BERT normaliser, BERT pre-tokeniser, WordPiece, the file's template)
and, for each variant, the expected unit vector from a numpy forward pass.

Variants:
  pooler      hidden 384, outputs last_hidden_state and pooler_output
  mean        hidden 384, only last_hidden_state (mean pooling)
  two_inputs  hidden 384, no token_type_ids input, both outputs
  h768        hidden 768, only last_hidden_state
  h32         hidden 32, only last_hidden_state (fast, for benchmarks)
  no_outputs  hidden 384, its one output has another name
  flat_hidden hidden 384, last_hidden_state has two dimensions only

The position table has 512 rows, so a run over more than 512 tokens fails
inside the runtime, as it does for the real model.

Needs Debian's python3-onnx and python3-numpy (run with /usr/bin/python3).
"""
import argparse
import json
import os
import shutil
import unicodedata

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MAX_POSITIONS = 512

SAMPLES = [
    # Chinese and English together.
    "今天天气很好，我们去公园散步吧！Hello World, the quick brown fox jumps over the lazy dog. "
    "Tokenization works well：测试中文模型向量。",
    # Accents, case, tab, no-break space, a control character, a special
    # token written in the text, an unknown emoji and word, number pieces.
    "  Café\tNAÏVE résumé [SEP] emoji \U0001F600 unknownword 123,456 \u00a0end\x07!",
    # Nothing but the template's special tokens.
    "",
    # Longer than the model takes: 600 ideographs.
    "你" * 600,
]

VARIANTS = {
    "pooler": dict(hidden=384, token_types=True, outputs=("last_hidden_state", "pooler_output")),
    "mean": dict(hidden=384, token_types=True, outputs=("last_hidden_state",)),
    "two_inputs": dict(hidden=384, token_types=False, outputs=("last_hidden_state", "pooler_output")),
    "h768": dict(hidden=768, token_types=True, outputs=("last_hidden_state",)),
    "h32": dict(hidden=32, token_types=True, outputs=("last_hidden_state",)),
    "no_outputs": dict(hidden=384, token_types=True, outputs=("sentence_embedding",)),
    "flat_hidden": dict(hidden=384, token_types=True, outputs=("flat",)),
}

# ---- reference tokenizer ---------------------------------------------------

WHITE_SPACE = set([0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029,
                   0x202F, 0x205F, 0x3000] + list(range(0x2000, 0x200B)))


def is_white(ch):
    return ord(ch) in WHITE_SPACE


def is_cjk(cp):
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x2A6DF
            or 0x2A700 <= cp <= 0x2B73F or 0x2B740 <= cp <= 0x2B81F or 0x2B920 <= cp <= 0x2CEAF
            or 0xF900 <= cp <= 0xFAFF or 0x2F800 <= cp <= 0x2FA1F)


def bert_normalize(text, cfg):
    lowercase = cfg.get("lowercase", True)
    strip = cfg.get("strip_accents")
    if strip is None:
        strip = lowercase
    if cfg.get("clean_text", True):
        kept = []
        for ch in text:
            if ch in "\t\n\r":
                kept.append(" ")
                continue
            if ord(ch) in (0, 0xFFFD) or unicodedata.category(ch).startswith("C"):
                continue
            kept.append(" " if is_white(ch) else ch)
        text = "".join(kept)
    if cfg.get("handle_chinese_chars", True):
        text = "".join(" %s " % ch if is_cjk(ord(ch)) else ch for ch in text)
    if strip:
        text = "".join(ch for ch in unicodedata.normalize("NFD", text)
                       if unicodedata.category(ch) != "Mn")
    if lowercase:
        text = "".join(ch.lower() for ch in text)
    return text


def is_punct(ch):
    o = ord(ch)
    if 33 <= o <= 47 or 58 <= o <= 64 or 91 <= o <= 96 or 123 <= o <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def bert_pre_tokenize(text):
    words, cur = [], ""
    for ch in text:
        if is_white(ch):
            if cur:
                words.append(cur)
            cur = ""
        elif is_punct(ch):
            if cur:
                words.append(cur)
            cur = ""
            words.append(ch)
        else:
            cur += ch
    if cur:
        words.append(cur)
    return words


def word_piece(word, model):
    vocab = model["vocab"]
    unk = vocab[model["unk_token"]]
    prefix = model["continuing_subword_prefix"]
    if len(word) > model["max_input_chars_per_word"]:
        return [unk]
    pieces, start = [], 0
    while start < len(word):
        end = len(word)
        found = None
        while start < end:
            sub = word[start:end]
            if start > 0:
                sub = prefix + sub
            if sub in vocab:
                found = vocab[sub]
                break
            end -= 1
        if found is None:
            return [unk]
        pieces.append(found)
        start = end
    return pieces


def reference_encode(text, tok):
    specials = {t["content"]: t["id"] for t in tok["added_tokens"]}
    # Split out the special tokens as written, leftmost and longest first.
    parts, i, plain = [], 0, ""
    while i < len(text):
        match = max((s for s in specials if text.startswith(s, i)), key=len, default=None)
        if match:
            if plain:
                parts.append(plain)
            plain = ""
            parts.append(specials[match])
            i += len(match)
        else:
            plain += text[i]
            i += 1
    if plain:
        parts.append(plain)
    ids = []
    for part in parts:
        if isinstance(part, int):
            ids.append(part)
            continue
        normalized = bert_normalize(part, tok["normalizer"])
        for word in bert_pre_tokenize(normalized):
            ids.extend(word_piece(word, tok["model"]))
    post = tok["post_processor"]
    out_ids, out_types = [], []
    for piece in post["single"]:
        if "Sequence" in piece:
            out_ids += ids
            out_types += [piece["Sequence"]["type_id"]] * len(ids)
        else:
            sid = piece["SpecialToken"]["id"]
            for i in post["special_tokens"][sid]["ids"]:
                out_ids.append(i)
                out_types.append(piece["SpecialToken"]["type_id"])
    return out_ids, out_types, [1] * len(out_ids)


# ---- model ------------------------------------------------------------------


def make_weights(vocab_size, hidden, seed):
    rng = np.random.default_rng(seed)
    f = lambda *shape: (rng.standard_normal(shape) * 0.5).astype(np.float32)
    return {
        "word": f(vocab_size, hidden),
        "position": f(MAX_POSITIONS, hidden),
        "token_type": f(2, hidden),
        "ln1_g": (1.0 + 0.1 * rng.standard_normal(hidden)).astype(np.float32),
        "ln1_b": f(hidden),
        "wq": f(hidden, hidden) / np.float32(np.sqrt(hidden)),
        "wk": f(hidden, hidden) / np.float32(np.sqrt(hidden)),
        "wv": f(hidden, hidden) / np.float32(np.sqrt(hidden)),
        "ln2_g": (1.0 + 0.1 * rng.standard_normal(hidden)).astype(np.float32),
        "ln2_b": f(hidden),
        "wp": f(hidden, hidden) / np.float32(np.sqrt(hidden)),
        "bp": f(hidden),
    }


def build_model(w, spec):
    hidden = w["word"].shape[1]
    inits = [numpy_helper.from_array(v, name) for name, v in w.items()]
    inits += [
        numpy_helper.from_array(np.array(0, dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
        numpy_helper.from_array(np.array(1.0, dtype=np.float32), "f_one"),
        numpy_helper.from_array(np.array(-10000.0, dtype=np.float32), "f_neg"),
        numpy_helper.from_array(np.array(1.0 / np.sqrt(hidden), dtype=np.float32), "scale"),
    ]
    seq = ["batch", "sequence"]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, seq),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, seq)]
    if spec["token_types"]:
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, seq))
    n = helper.make_node
    nodes = [
        n("Gather", ["word", "input_ids"], ["we"]),
        n("Shape", ["input_ids"], ["shape"]),
        n("Gather", ["shape", "one"], ["seq_len"]),
        n("Range", ["zero", "seq_len", "one"], ["positions"]),
        n("Gather", ["position", "positions"], ["pe"]),
        n("Add", ["we", "pe"], ["x0"]),
    ]
    if spec["token_types"]:
        nodes += [n("Gather", ["token_type", "token_type_ids"], ["te"]), n("Add", ["x0", "te"], ["x1"])]
    else:
        nodes += [n("Identity", ["x0"], ["x1"])]
    nodes += [
        n("LayerNormalization", ["x1", "ln1_g", "ln1_b"], ["x"], axis=-1, epsilon=1e-12),
        n("MatMul", ["x", "wq"], ["q"]),
        n("MatMul", ["x", "wk"], ["k"]),
        n("MatMul", ["x", "wv"], ["v"]),
        n("Transpose", ["k"], ["kt"], perm=[0, 2, 1]),
        n("MatMul", ["q", "kt"], ["raw_scores"]),
        n("Mul", ["raw_scores", "scale"], ["scaled"]),
        n("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        n("Unsqueeze", ["mask_f", "axis1"], ["mask3"]),
        n("Sub", ["f_one", "mask3"], ["inv_mask"]),
        n("Mul", ["inv_mask", "f_neg"], ["bias"]),
        n("Add", ["scaled", "bias"], ["scores"]),
        n("Softmax", ["scores"], ["probs"], axis=-1),
        n("MatMul", ["probs", "v"], ["context"]),
        n("Add", ["x", "context"], ["residual"]),
        n("LayerNormalization", ["residual", "ln2_g", "ln2_b"], ["hidden"], axis=-1, epsilon=1e-12),
        n("Gather", ["hidden", "zero"], ["first"], axis=1),
        n("MatMul", ["first", "wp"], ["pre_pool"]),
        n("Add", ["pre_pool", "bp"], ["pre_tanh"]),
        n("Tanh", ["pre_tanh"], ["pooled"]),
    ]
    outputs = []
    for name in spec["outputs"]:
        if name == "last_hidden_state":
            nodes.append(n("Identity", ["hidden"], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch", "sequence", hidden]))
        elif name == "pooler_output":
            nodes.append(n("Identity", ["pooled"], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch", hidden]))
        elif name == "flat":
            # A hidden-state output of the wrong rank.
            nodes.append(n("Squeeze", ["hidden", "zero_axes"], ["last_hidden_state"]))
            inits.append(numpy_helper.from_array(np.array([0], dtype=np.int64), "zero_axes"))
            outputs.append(helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                                         ["sequence", hidden]))
        else:
            nodes.append(n("Identity", ["pooled"], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch", hidden]))
    graph = helper.make_graph(nodes, "tiny_sentence_encoder", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="kelvra-tools")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def layer_norm(x, g, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + np.float32(1e-12)) * g + b


def forward(w, ids, types, mask, token_types):
    ids = np.array(ids, dtype=np.int64)
    x = w["word"][ids] + w["position"][np.arange(len(ids))]
    if token_types:
        x = x + w["token_type"][np.array(types, dtype=np.int64)]
    x = layer_norm(x.astype(np.float32), w["ln1_g"], w["ln1_b"])
    q, k, v = x @ w["wq"], x @ w["wk"], x @ w["wv"]
    scores = (q @ k.T) * np.float32(1.0 / np.sqrt(x.shape[1]))
    scores = scores + (1.0 - np.array(mask, dtype=np.float32))[None, :] * np.float32(-10000.0)
    scores = scores - scores.max(axis=-1, keepdims=True)
    probs = np.exp(scores)
    probs = probs / probs.sum(axis=-1, keepdims=True)
    hidden = layer_norm(x + probs @ v, w["ln2_g"], w["ln2_b"])
    pooled = np.tanh(hidden[0] @ w["wp"] + w["bp"])
    return hidden.astype(np.float32), pooled.astype(np.float32)


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    norm = np.sqrt((v * v).sum())
    return (v / norm if norm > 0 else v).tolist()


def expected_vector(w, spec, ids, types, mask):
    if len(ids) > MAX_POSITIONS:
        keep = MAX_POSITIONS - 1
        ids, types, mask = ids[:keep] + ids[-1:], types[:keep] + types[-1:], mask[:keep] + mask[-1:]
    hidden, pooled = forward(w, ids, types, mask, spec["token_types"])
    if "pooler_output" in spec["outputs"]:
        return unit(pooled)
    if "last_hidden_state" in spec["outputs"]:
        return unit(hidden.mean(axis=0))
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tokenizer", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--variants", default=",".join(VARIANTS))
    args = ap.parse_args()

    with open(args.tokenizer, encoding="utf-8") as f:
        tok = json.load(f)
    vocab_size = max(tok["model"]["vocab"].values()) + 1
    encoded = [reference_encode(text, tok) for text in SAMPLES]
    golden = {"samples": [{"text": t, "ids": e[0], "type_ids": e[1], "attention_mask": e[2]}
                          for t, e in zip(SAMPLES, encoded)],
              "vectors": {}}
    for index, name in enumerate(args.variants.split(",")):
        spec = VARIANTS[name]
        w = make_weights(vocab_size, spec["hidden"], seed=1000 + index)
        folder = os.path.join(args.out, name)
        os.makedirs(folder, exist_ok=True)
        onnx.save(build_model(w, spec), os.path.join(folder, "model.onnx"))
        shutil.copyfile(args.tokenizer, os.path.join(folder, "tokenizer.json"))
        golden["vectors"][name] = [expected_vector(w, spec, *e) for e in encoded]
    with open(os.path.join(args.out, "golden.json"), "w", encoding="utf-8") as f:
        json.dump(golden, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
