# Independent expected values for the README's worked examples (examples/*.qev); writes
# readme_examples.json beside this script. Nothing here comes from qev's output: each model is
# fitted by R (glm, MASS::polr) from the example's own data set.
#   binary:  glm(outcome ~ age + dose + smoker, binomial), smoker's reference "no", P(outcome = 1)
#   ordinal: MASS::polr(factor(relief) ~ drug + age); qev's cumulative model is
#            P(Y <= j) = F(alpha_j + x'beta), polr's logit P(Y <= j) = zeta_j - x'eta, so
#            alpha = zeta and beta = -eta (standard errors are left out: qev's come from the
#            expected information, polr's from the observed one)
#   trials:  glm(cbind(dead, total - dead) ~ logdose, binomial) and its deviance
#   output:  the fitted probabilities of glm(outcome ~ age + dose) and their 95% limits
#            plogis(eta -/+ qnorm(0.975) * se(eta))
# Rerun from the project root when an example's data change:
#   Rscript tests/e2e/independent/readme_examples.R
library(MASS)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
examples <- file.path(here, "../../../examples")
num <- function(v) paste0("[", paste(sprintf("%.17g", v), collapse = ", "), "]")

trial <- read.csv(file.path(examples, "trial.csv"))
trial$smoker <- relevel(factor(trial$smoker), ref = "no")
tight <- glm.control(epsilon = 1e-14, maxit = 100)
b <- glm(outcome ~ age + dose + smoker, binomial, trial, control = tight)

relief <- read.csv(file.path(examples, "relief.csv"))
relief$drug <- factor(relief$drug)
o <- polr(factor(relief) ~ drug + age, relief, control = list(reltol = 1e-15, maxit = 10000))

kill <- read.csv(file.path(examples, "kill.csv"))
t <- glm(cbind(dead, total - dead) ~ logdose, binomial, kill, control = tight)

p <- glm(outcome ~ age + dose, binomial, trial, control = tight)
pr <- predict(p, se.fit = TRUE)
z <- qnorm(0.975)

out <- c(
  "{",
  sprintf('"binary": {"estimate": %s, "stderr": %s},', num(coef(b)), num(sqrt(diag(vcov(b))))),
  sprintf('"ordinal": {"estimate": %s, "minus2logl": %.17g},', num(c(o$zeta, -coef(o))), deviance(o)),
  sprintf('"trials": {"estimate": %s, "stderr": %s, "deviance": %.17g},', num(coef(t)),
          num(sqrt(diag(vcov(t)))), deviance(t)),
  sprintf('"output": {"phat": %s, "plow": %s, "phigh": %s}', num(fitted(p)),
          num(plogis(pr$fit - z * pr$se.fit)), num(plogis(pr$fit + z * pr$se.fit))),
  "}")
writeLines(out, file.path(here, "readme_examples.json"))
