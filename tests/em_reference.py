"""NumPy references of one EM iteration for the tests of the mixture models:
the expectation step with its noise entry, the hard and soft maximisation
steps with both priors, for the diagonal, full-covariance and von
Mises-Fisher components, started from the parameters of a maxiter = 0 fit."""

import numpy as np

LN_2PI = 1.8378770664093453
EPS = np.finfo(np.float64).eps


def diag_log_density(X, weights, means, variances):
    v = np.maximum(np.asarray(variances), 1e-10)
    m = np.asarray(means)
    norm = np.log(weights) - 0.5 * (X.shape[1] * LN_2PI + np.log(v).sum(axis=1))
    return norm[None, :] - 0.5 * (((X[:, None, :] - m[None]) ** 2) / v[None]).sum(axis=2)


def full_log_density(X, weights, means, covariances):
    out = []
    for w, m, c in zip(weights, means, covariances):
        L = np.linalg.cholesky(c)
        z = np.linalg.solve(L, (X - m).T)
        out.append(np.log(w) - 0.5 * X.shape[1] * LN_2PI - np.log(np.diag(L)).sum() - 0.5 * (z * z).sum(axis=0))
    return np.array(out).T


def expectation(ell, min_ll, noise_entry=None):
    """Responsibilities, noise responsibilities (or None) and mean
    log-likelihood from the component log-densities (n x k)."""
    ell = np.maximum(ell, min_ll)
    if noise_entry is not None:
        ell = np.concatenate([ell, np.full((ell.shape[0], 1), max(noise_entry, min_ll))], axis=1)
    m = ell.max(axis=1, keepdims=True)
    lse = m[:, 0] + np.log(np.exp(ell - m).sum(axis=1))
    resp = np.exp(ell - lse[:, None])
    if noise_entry is None:
        return resp, None, lse.mean()
    return resp[:, :-1], resp[:, -1], lse.mean()


def labels_of(resp, noise):
    k = resp.shape[1]
    best = k - 1 - np.argmax(resp[:, ::-1], axis=1)  # the last of equal maxima
    if noise is not None:
        best = np.where(noise > resp[np.arange(len(best)), best], k, best)
    return best


def step_weights(resp, noise, hard, prior):
    """Per point and component the weight the maximisation step gives, and
    the new mixture weights."""
    n, k = resp.shape
    if hard:
        lab = labels_of(resp, noise)
        W = (lab[:, None] == np.arange(k)[None]).astype(float)
    else:
        W = resp
    nj = W.sum(axis=0)
    w = ((prior + nj) - 1) / ((prior * k + n) - k) if prior > 0 else nj / n
    return W, np.maximum(w, EPS)


def diagonal_step(X, start, hard, prior, variant):
    """Weights, means and variances after one maximisation step from `start`
    (the weights, means and variances of a maxiter = 0 fit)."""
    weights, means, variances = (np.asarray(a) for a in start)
    resp, noise, _ = expectation(diag_log_density(X, weights, means, variances), -np.inf)
    W, w = step_weights(resp, noise, hard, prior)
    Wsum = W.sum(axis=0)
    mu = (W.T @ X) / Wsum[:, None]
    S = np.einsum("nk,nkd->kd", W, (X[:, None, :] - mu[None]) ** 2)
    if prior > 0:
        denom = (prior + Wsum) if variant == "" else (Wsum + prior * 2 * (X.shape[1] + 2))
        v = (S + prior * variances) / denom[:, None]
    else:
        v = S / Wsum[:, None]
    return w, mu, np.maximum(v, 1e-10)


def full_step(X, start, hard, prior):
    weights, means, covs = (np.asarray(a) for a in start)
    resp, noise, _ = expectation(full_log_density(X, weights, means, covs), -np.inf)
    W, w = step_weights(resp, noise, hard, prior)
    d = X.shape[1]
    out_means, out_covs = [], []
    for j in range(len(weights)):
        Wj = W[:, j].sum()
        mu = W[:, j] @ X / Wj
        S = (W[:, j, None] * (X - mu)).T @ (X - mu)
        c = (S + prior * covs[j]) / (Wj + prior * (2 * d + 4)) if prior > 0 else S / Wj
        out_means.append(mu)
        out_covs.append(c)
    return w, np.array(out_means), np.array(out_covs)


def noise_step(X, start, noise_ratio, min_ll):
    """One soft diagonal iteration with the noise component on: the new
    parameters, then the labels and mean log-likelihood of the following
    expectation step."""
    weights, means, variances = (np.asarray(a) for a in start)
    resp, noise, L0 = expectation(diag_log_density(X, weights, means, variances), min_ll, min_ll)
    n = X.shape[0]
    nj = resp.sum(axis=0)
    w = np.maximum(nj / n, EPS)
    mu = (resp.T @ X) / nj[:, None]
    v = np.maximum(np.einsum("nk,nkd->kd", resp, (X[:, None, :] - mu[None]) ** 2) / nj[:, None], 1e-10)
    share = noise.mean()
    noise_ll = min_ll + np.log(noise_ratio / share) if share > 0 else np.log(noise_ratio) + L0
    resp2, noise2, L = expectation(diag_log_density(X, w, mu, v), min_ll, noise_ll)
    return w, mu, v, labels_of(resp2, noise2), L


def vmf_log_normalizer(d, kappa):
    h = d * 0.5 - 0.5
    return (h * np.log(kappa) - kappa) - h * LN_2PI if kappa > 0 else -0.5 * d * LN_2PI


def vmf_step(dense, start, hard):
    """One von Mises-Fisher iteration from `start` (weights, means, kappas)
    on the densified rows."""
    weights, means, kappas = (np.asarray(a, dtype=np.float64) for a in start)
    d = dense.shape[1]
    norms = np.array([vmf_log_normalizer(d, kp) for kp in kappas])
    ell = kappas[None] * (dense @ means.T) + (np.log(weights) + norms)[None]
    resp, noise, _ = expectation(ell, -np.inf)
    W, w = step_weights(resp, noise, hard, 0.0)
    Wsum = W.sum(axis=0)
    mean = (W.T @ dense) / Wsum[:, None]
    r = np.linalg.norm(mean, axis=1)
    mean = mean / r[:, None]
    kappa = np.maximum((r * d - r ** 3) / (1 - r * r), 0)
    return w, mean, kappa


def spherical_step(X, start, hard, prior, variant=""):
    weights, means, variances = (np.asarray(a) for a in start)
    d = X.shape[1]
    diag = np.repeat(variances[:, None], d, axis=1)
    resp, noise, _ = expectation(diag_log_density(X, weights, means, diag), -np.inf)
    W, w = step_weights(resp, noise, hard, prior)
    Wsum = W.sum(axis=0)
    mu = (W.T @ X) / Wsum[:, None]
    S = np.einsum("nk,nk->k", W, ((X[:, None, :] - mu[None]) ** 2).sum(axis=2))
    if prior > 0:
        v = (S / d + prior * variances) / (Wsum + prior * (2 * d + 4))
    else:
        v = S / (Wsum * d)
    return w, mu, np.maximum(v, 1e-10)
