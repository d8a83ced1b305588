# Writes the fixture tests/e2e/input_checks/pima_tr.csv: MASS::Pima.tr with the response
# y = 1 for type "Yes" and the two explanatory variables glu and bmi.
# Rerun from the project root: Rscript tests/e2e/independent/pima_tr.R
library(MASS)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
d <- data.frame(y = as.integer(Pima.tr$type == "Yes"), glu = Pima.tr$glu, bmi = Pima.tr$bmi)
write.csv(d, file.path(here, "../input_checks/pima_tr.csv"), row.names = FALSE, quote = FALSE)
