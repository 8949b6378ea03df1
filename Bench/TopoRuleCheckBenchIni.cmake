# The preprocessing rows of TopoRuleCheckBench: built into that program
# (TopoRuleCheckBench.cmake), not as a program of their own.
